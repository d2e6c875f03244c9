// The examples of README's quick start and of the tool's page (docs/tool.md),
// run as they stand there: every command of each, in a fresh directory,
// printing what the page shows it print; and every option the pages' text
// gives a command is one the command has.
#include <map>
#include <set>
#include <sstream>

#include "cli_run.h"

namespace tabulo::test {
namespace {

// One command of the example and what README shows after it.
struct Example {
    std::vector<std::string> words;  // the command line, without a redirection
    std::string into;                // "> FILE": where standard output goes
    std::vector<std::string> shown;  // the lines README shows it print
};

// The commands of the first sh block after a heading: "$ " starts one, a
// trailing "\\" continues it, "  # " begins a comment, other lines are what
// the command prints.
std::vector<Example> examples(const std::string& page, const std::string& heading) {
    size_t section = page.find(heading);
    if (section == std::string::npos) return {};
    size_t begin = page.find("```sh\n", section);
    if (begin == std::string::npos) return {};
    size_t end = page.find("```\n", begin + 6);
    std::istringstream block(page.substr(begin + 6, end - begin - 6));
    std::vector<Example> out;
    std::string line, pending;
    while (std::getline(block, line)) {
        if (!pending.empty() || line.rfind("$ ", 0) == 0) {
            pending += line.rfind("$ ", 0) == 0 ? line.substr(2) : line;
            if (!pending.empty() && pending.back() == '\\') {
                pending.pop_back();
                continue;
            }
            size_t comment = pending.find("  # ");
            if (comment != std::string::npos) pending.erase(comment);
            Example e;
            std::istringstream words(pending);
            for (std::string w; words >> w;) {
                if (w == ">") words >> e.into;
                else e.words.push_back(w);
            }
            out.push_back(e);
            pending.clear();
        } else if (!out.empty()) {
            out.back().shown.push_back(line);
        }
    }
    return out;
}

// Each page's example and the fewest commands it must have (a heading moved
// or a block lost must fail, not pass with nothing run).
struct Page {
    const char* file;
    const char* heading;
    size_t least;
};

void PrintTo(const Page& page, std::ostream* os) { *os << page.file; }

class CliReadme : public CliTest, public ::testing::WithParamInterface<Page> {};

TEST_P(CliReadme, EveryCommandDoesWhatThePageShows) {
    const Page& page = GetParam();
    std::vector<Example> all = examples(slurp(std::string(TABULO_SOURCE_DIR) + "/" + page.file), page.heading);
    ASSERT_GE(all.size(), page.least) << page.file;
    for (const Example& e : all) {
        std::string line;
        for (const std::string& w : e.words) line += w + " ";
        SCOPED_TRACE(line);
        if (e.words[0] == "cp") {  // a file of the source tree into the directory
            ASSERT_EQ(e.words.size(), 3u);
            spit(path(std::filesystem::path(e.words[1]).filename().string()),
                 slurp(std::string(TABULO_SOURCE_DIR) + "/" + e.words[1]));
            continue;
        }
        ASSERT_EQ(e.words[0], "tabulo");
        Outcome r = Running(tmp.dir(), std::vector<std::string>(e.words.begin() + 1, e.words.end()), {}, "/dev/null",
                            e.into.empty() ? "" : path(e.into), tmp.dir())
                        .wait();
        std::string out, err;
        for (const std::string& s : e.shown) (s.rfind("tabulo: ", 0) == 0 ? err : out) += s + "\n";
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, err.empty() ? 0 : 1) << r.err;
        if (!e.shown.empty()) {
            EXPECT_EQ(r.out, out);
        }
        if (!e.into.empty()) {
            EXPECT_GT(slurp(path(e.into)).size(), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, CliReadme,
                         ::testing::Values(Page{"README.md", "## Quick start", 6},
                                           Page{"docs/tool.md", "# The command-line tool", 20}),
                         [](const auto& info) { return info.index == 0 ? "QuickStart" : "ToolPage"; });

// Every option the README and the pages of docs/ give a command in a code span
// (`list --sort A,B`, `tabulo export --fields A,B`) is one that command's
// --help lists.
TEST_F(CliTest, EveryOptionTheReadmeNamesForACommandExists) {
    std::string readme = slurp(std::string(TABULO_SOURCE_DIR) + "/README.md");
    for (const auto& page : std::filesystem::directory_iterator(std::string(TABULO_SOURCE_DIR) + "/docs"))
        if (page.path().extension() == ".md") readme += "\n" + slurp(page.path().string());
    // The fenced examples are run above; their fences would pair the spans wrongly.
    for (size_t at = readme.find("```"); at != std::string::npos; at = readme.find("```", at)) {
        size_t end = readme.find("```", at + 3);
        readme.erase(at, end == std::string::npos ? std::string::npos : end + 3 - at);
    }
    const std::set<std::string> commands{"info",  "list",   "find",   "export", "create", "import", "index",  "reindex",
                                         "check", "update", "delete", "undelete", "pack", "repair"};
    std::map<std::string, std::string> help;
    int named = 0;
    for (size_t at = readme.find('`'); at != std::string::npos; at = readme.find('`', at + 1)) {
        size_t end = readme.find('`', at + 1);
        if (end == std::string::npos) break;
        std::istringstream span(readme.substr(at + 1, end - at - 1));
        at = end;
        std::vector<std::string> words;
        for (std::string w; span >> w;) words.push_back(w);
        if (!words.empty() && words[0] == "tabulo") words.erase(words.begin());
        if (words.empty() || !commands.count(words[0])) continue;
        const std::string& cmd = words[0];
        if (!help.count(cmd)) help[cmd] = ok({cmd, "--help"}).out;
        for (const std::string& w : words) {
            if (w.rfind("--", 0) != 0 || w.size() < 3) continue;
            std::string option = w.substr(0, w.find_first_of("=,)`'"));
            ++named;
            EXPECT_NE(help[cmd].find("  " + option), std::string::npos) << cmd << " has no " << option;
        }
    }
    EXPECT_GT(named, 20) << "README's code spans were not found";
}

}  // namespace
}  // namespace tabulo::test
