// Shell completion: the scripts `tabulo completion bash|zsh` print, loaded
// into the shells themselves and asked what they offer for command lines.
#include <filesystem>

#include "cli_jobs.h"

namespace tabulo::test {
namespace {

// A shell command's output (the fixture's run() runs the tool).
std::string shell(const std::string& cmd, int* status = nullptr) { return tabulo::test::run(cmd, status); }

class CliCompletion : public CliTest {
protected:
    // A directory with tables, indexes and a CSV to complete from.
    void SetUp() override {
        std::filesystem::create_directory(path("sub"));
        for (const char* f : {"A.DBF", "b.dbf", "x.csv", "NAME.NDX", "id.ndx", "sub/C.DBF", "sub/ZIP.NDX"})
            spit(path(f), "");
    }
    std::string script(const char* shell) {
        Outcome r = ok({"completion", shell});
        EXPECT_EQ(r.err, "");
        std::string file = path(std::string("tabulo.") + shell);
        spit(file, r.out);
        return file;
    }
    // What bash offers for the words, the last one being completed (\"\" an
    // empty word); each offer ends with '|', sorted.
    std::string bash_offers(const std::string& file, const std::string& words) {
        std::string cmd = "cd '" + tmp.dir() + "' && /bin/bash -c 'source \"" + file +
                          "\" && COMP_WORDS=(" + words + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _tabulo; "
                          "printf \"%s\\n\" \"${COMPREPLY[@]}\" | sort | tr \"\\n\" \"|\"' 2>&1";
        int status = 0;
        std::string out = shell(cmd, &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }
};

TEST_F(CliCompletion, BashOffersWhatTheDefinitionsAllow) {
    REQUIRE_PEER(have_program("/bin/bash"), "bash");
    std::string file = script("bash");
    EXPECT_EQ(shell("/bin/bash -c 'source \"" + file + "\" && complete -p tabulo'"), "complete -F _tabulo tabulo\n");
    const struct {
        const char* words;
        const char* offers;
    } cases[] = {
        {"tabulo co", "count|"},  // completion itself is hidden
        {"tabulo re", "reindex|repair|"},
        {"tabulo list \"\"", "A.DBF|b.dbf|sub/|"},
        {"tabulo find A.DBF \"\"", "NAME|id|"},                 // the tags beside the table
        {"tabulo find sub/C.DBF \"\"", "ZIP|"},
        {"tabulo find A.DBF NAME \"\"", "|"},                   // a key: nothing to offer
        {"tabulo list A.DBF --order \"\"", "NAME|id|"},
        {"tabulo list --order N A.DBF --limit 3 --rev", "--reverse|"},
        {"tabulo export A.DBF --dialect \"\"", "postgres|sqlite|"},
        {"tabulo export A.DBF --l", "--limit|--lower-case|"},
        {"tabulo list A.DBF --encoding CP86", "CP865|CP866|"},
        {"tabulo list A.DBF --limit \"\"", "|"},
        {"tabulo import A.DBF x", "x.csv|"},                  // any file
        {"tabulo import --index ID A.DBF x", "x.csv|"},      // ID is the option's, A.DBF the table
        {"tabulo check A.DBF NAME \"\"", "NAME|id|"},           // one tag after another
        {"tabulo index A.DBF ZIP \"\"", "|"},                   // an expression
        {"tabulo count A.DBF --", "--help|--json|--live|--quiet|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(bash_offers(file, c.words), c.offers);
    }
}

// zsh's completion functions are stood in for by ones that print what they
// are given: the specs _arguments gets for a command, the commands
// _describe offers, the tags compadd adds.
TEST_F(CliCompletion, ZshGetsSpecsMadeFromTheDefinitions) {
    REQUIRE_PEER(have_program("/usr/bin/zsh"), "zsh");
    std::string file = script("zsh");
    int status = 0;
    std::string syntax = shell("/usr/bin/zsh -n '" + file + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << syntax;
    auto ask = [&](const std::string& words, int current) {
        std::string cmd = "cd '" + tmp.dir() + "' && /usr/bin/zsh -f -c 'setopt extendedglob; "
                          "compdef() { :; }; _arguments() { print -rl -- \"$@\"; }; "
                          "_describe() { print -rl -- \"${(@P)4}\"; }; compadd() { print -rl -- \"${(@P)2}\"; }; "
                          "source \"" + file + "\"; words=(" + words + "); CURRENT=" + std::to_string(current) +
                          "; _tabulo' 2>&1";
        int rc = 0;
        std::string out = shell(cmd, &rc);
        EXPECT_EQ(rc, 0) << out;
        return out;
    };
    std::string commands = ask("tabulo \"\"", 2);
    EXPECT_NE(commands.find("\ncount:Count a table's records\n"), std::string::npos) << commands;
    EXPECT_NE(commands.find("\nfind:Look a key up in an index\n"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("completion"), std::string::npos) << commands;
    std::string exp = ask("tabulo export A.DBF \"\"", 4);
    for (const char* spec : {"--dialect[the script's SQL (default postgres)]:dialect:(postgres sqlite)\n",
                             "*--index[an index to make in SQL from its expression (repeatable)]:index:_tabulo_tags\n",
                             "--sqlite[", "]:sqlite:_files\n", "--append[", "\n:TABLE:_tabulo_tables\n"})
        EXPECT_NE(exp.find(spec), std::string::npos) << spec << "\n" << exp;
    std::string check = ask("tabulo check A.DBF \"\"", 4);
    EXPECT_NE(check.find("\n:TABLE:_tabulo_tables\n*:TAG:_tabulo_tags\n"), std::string::npos) << check;
    // The tags beside the table named: words as _arguments leaves them.
    std::string tags = shell("cd '" + tmp.dir() + "' && /usr/bin/zsh -f -c 'setopt extendedglob; compdef() { :; }; "
                           "compadd() { print -rl -- \"${(@P)2}\"; }; source \"" + file +
                           "\"; words=(find sub/C.DBF \"\"); _tabulo_tags; words=(find A.DBF \"\"); _tabulo_tags' 2>&1");
    EXPECT_EQ(tags, "ZIP\nNAME\nid\n");
    EXPECT_EQ(run({"completion", "fish"}).status, 2);
}

}  // namespace
}  // namespace tabulo::test
