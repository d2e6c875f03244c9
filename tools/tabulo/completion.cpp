// The completion scripts. Each command's options and positionals are read
// off the CLI11 app and sorted into kinds of value (a table, a tag beside
// it, a file, a code page, one of a list, or something of the user's own);
// the scripts complete each kind in the shell's way.
#include "completion.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <vector>

#include "encoding.h"
#include "report.h"

namespace tabulo::cli {
namespace {

// What a value of an option or a positional is, as completion offers it.
struct Kind {
    enum What { none, table, tag, file, dir, words } what = none;
    std::vector<std::string> list;  // for words
};

struct Arg {
    std::string name;         // --order for an option, TABLE for a positional
    std::string help;         // the first line of its description
    bool takes_value = false;
    bool repeats = false;     // an option given again, a positional taking several values
    Kind kind;
};

struct Command {
    std::string name, help;
    std::vector<Arg> options, positionals;
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A command's description up to the end of its first clause, on one line:
// what a menu of commands has room for.
std::string summary(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    size_t end = std::min({text.find(". "), text.find(';'), text.find(':'), text.find(" ("), text.size()});
    return text.substr(0, end);
}

// The kind of a value from what the definitions call it: a positional's
// name, an option's type name ("TAG", "FILE", "TEXT:{postgres,sqlite}").
Kind kind_of(const std::string& option, const std::string& called) {
    if (option == "--encoding") return {Kind::words, {std::begin(kEncodings), std::end(kEncodings)}};
    size_t open = called.find('{'), close = called.find('}');
    if (open != std::string::npos && close != std::string::npos && open < close) {
        Kind k{Kind::words, {}};
        std::string items = called.substr(open + 1, close - open - 1);
        for (size_t at = 0; at <= items.size();) {
            size_t comma = std::min(items.find(',', at), items.size());
            k.list.push_back(items.substr(at, comma - at));
            at = comma + 1;
        }
        return k;
    }
    if (called == "TABLE") return {Kind::table, {}};
    if (called == "TAG") return {Kind::tag, {}};
    if (called == "FILE") return {Kind::file, {}};
    if (called == "DIR") return {Kind::dir, {}};
    return {};
}

// One command's options (one entry per name, --long and -s) and positionals.
Command command_of(const CLI::App& sub) {
    Command c{sub.get_name(), summary(sub.get_description()), {}, {}};
    for (const CLI::Option* o : sub.get_options({})) {
        Arg a{"", first_line(o->get_description()), o->get_expected_max() > 0,
              o->get_items_expected_max() > 1 || o->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll, {}};
        if (o->get_positional()) {
            a.name = o->get_name();
            a.kind = kind_of("", a.name);
            c.positionals.push_back(a);
            continue;
        }
        std::vector<std::string> names;
        for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
        for (const std::string& s : o->get_snames()) names.push_back("-" + s);
        for (const std::string& name : names) {
            a.name = name;
            a.kind = kind_of(name, o->get_type_name());
            c.options.push_back(a);
        }
    }
    return c;
}

std::vector<Command> commands_of(const CLI::App& app) {
    std::vector<Command> out;
    for (const CLI::App* sub : app.get_subcommands({}))
        if (!sub->get_group().empty()) out.push_back(command_of(*sub));  // not the hidden, as completion itself
    return out;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// bash: the command is the first word that is no option; the value of an
// option follows it; positionals are counted past the options and their
// values, the last one taking every further word when it takes several.
const char* kBashHelpers = R"(# bash completion for tabulo, made by 'tabulo completion bash'.
# Load it with: source <(tabulo completion bash)

# Tables (.DBF in any case) and directories.
_tabulo_tables() {
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -S / -- "$1") $(compgen -f -X '!*.[dD][bB][fF]' -- "$1"))
    # A directory alone is gone into, not ended with a blank.
    [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace 2>/dev/null
    return 0
}

# The tags of the indexes beside the table $2: the .NDX files of its directory.
_tabulo_tags() {
    local dir=. f tags=()
    [[ $2 == */* ]] && dir=${2%/*}
    for f in "$dir"/*.[nN][dD][xX]; do
        [[ -e $f ]] && f=${f##*/} && tags+=("${f%.*}")
    done
    COMPREPLY=($(compgen -W "${tags[*]}" -- "$1"))
}

# Offers the values of a kind for the word $2; $3 is the table named, for tags.
_tabulo_values() {
    case $1 in
        table) _tabulo_tables "$2" ;;
        tag) _tabulo_tags "$2" "$3" ;;
        file) COMPREPLY=($(compgen -f -- "$2")) ;;
        dir) COMPREPLY=($(compgen -d -- "$2")) ;;
        none) COMPREPLY=() ;;
        *) COMPREPLY=($(compgen -W "${1#words:}" -- "$2")) ;;
    esac
}

)";

const char* kBashMain = R"(_tabulo() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd= at=0 i
    for ((i = 1; i < COMP_CWORD; ++i)); do
        if [[ ${COMP_WORDS[i]} != -* ]]; then cmd=${COMP_WORDS[i]} at=$i; break; fi
    done
    if [[ -z $cmd ]]; then
        COMPREPLY=($(compgen -W "@COMMANDS@ --help --version" -- "$cur"))
        return
    fi
    # Per command: its options, those that take a value, the kinds of its
    # positionals, and the kind of the words past them.
    local options= valued= positionals=() more=none kind
    case $cmd in
)";

const char* kBashTail = R"(        *) return ;;
    esac
    kind=$(_tabulo_value_kind "$cmd" "$prev")
    if [[ $prev == -* && -n $kind ]]; then
        _tabulo_values "$kind" "$cur" "${COMP_WORDS[at+1]}"
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # Which positional cur is: the words after the command that are neither
    # options nor their values.
    local n=0 w
    for ((i = at + 1; i < COMP_CWORD; ++i)); do
        w=${COMP_WORDS[i]}
        if [[ $w == -* ]]; then
            [[ " $valued " == *" $w "* ]] && ((++i))
            continue
        fi
        ((++n))
    done
    kind=$more
    ((n < ${#positionals[@]})) && kind=${positionals[n]}
    _tabulo_values "$kind" "$cur" "${COMP_WORDS[at+1]}"
}
complete -F _tabulo tabulo
)";

std::string bash_kind(const Kind& k) {
    switch (k.what) {
        case Kind::table: return "table";
        case Kind::tag: return "tag";
        case Kind::file: return "file";
        case Kind::dir: return "dir";
        case Kind::words: return "words:" + joined(k.list);
        default: return "none";
    }
}

std::string bash_script(const std::vector<Command>& commands) {
    std::vector<std::string> names;
    std::string kinds = "# The kind of value an option of a command takes; nothing for a flag.\n"
                        "_tabulo_value_kind() {\n    case $1:$2 in\n";
    std::string cases;
    for (const Command& c : commands) {
        names.push_back(c.name);
        std::vector<std::string> options, valued, positionals;
        for (const Arg& o : c.options) {
            options.push_back(o.name);
            if (!o.takes_value) continue;
            valued.push_back(o.name);
            kinds += "        " + c.name + ":" + o.name + ") echo '" + bash_kind(o.kind) + "' ;;\n";
        }
        for (const Arg& p : c.positionals) positionals.push_back("'" + bash_kind(p.kind) + "'");
        std::string more = !c.positionals.empty() && c.positionals.back().repeats ? positionals.back() : "none";
        cases += "        " + c.name + ")\n            options='" + joined(options) + "'\n            valued='" +
                 joined(valued) + "'\n            positionals=(" + joined(positionals) + ")\n            more=" + more +
                 " ;;\n";
    }
    kinds += "    esac\n}\n\n";
    std::string main = kBashMain;
    main.replace(main.find("@COMMANDS@"), 10, joined(names));
    return kBashHelpers + kinds + main + cases + kBashTail;
}

// zsh: one _arguments call a command, its specs made from the definitions.
const char* kZshHead = R"(#compdef tabulo
# zsh completion for tabulo, made by 'tabulo completion zsh'. Save it as
# _tabulo in a directory of $fpath, or load it with: source <(tabulo completion zsh)
compdef _tabulo tabulo

# Tables (.DBF in any case) and directories.
_tabulo_tables() { _files -g '*.(#i)dbf(-.)' }

# The tags of the indexes beside the table named: the .NDX files of its directory.
_tabulo_tags() {
    local table=${words[2]} dir=.
    [[ $table == */* ]] && dir=${table%/*}
    local -a tags
    tags=($dir/*.(#i)ndx(N:t:r))
    compadd -a tags
}

_tabulo() {
    local -a commands
    commands=(
)";

const char* kZshTail = R"(    esac
}

if [[ $funcstack[1] == _tabulo ]]; then _tabulo "$@"; fi
)";

// A text inside single quotes.
std::string single_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A description as _arguments takes it between brackets.
std::string zsh_help(std::string text) {
    for (char& c : text) {
        if (c == '[') c = '(';
        if (c == ']') c = ')';
    }
    return text;
}

std::string zsh_action(const Kind& k) {
    switch (k.what) {
        case Kind::table: return "_tabulo_tables";
        case Kind::tag: return "_tabulo_tags";
        case Kind::file: return "_files";
        case Kind::dir: return "_files -/";
        case Kind::words: return "(" + joined(k.list) + ")";
        default: return " ";
    }
}

std::string zsh_script(const std::vector<Command>& commands) {
    std::string out = kZshHead;
    for (const Command& c : commands) out += "        " + single_quoted(c.name + ":" + c.help) + "\n";
    out += "    )\n"
           "    if (( CURRENT == 2 )); then\n"
           "        _describe -t commands 'tabulo command' commands\n"
           "        return\n"
           "    fi\n"
           "    local cmd=${words[2]}\n"
           "    shift words\n"
           "    (( CURRENT-- ))\n"
           "    case $cmd in\n";
    for (const Command& c : commands) {
        out += "        " + c.name + ") _arguments -s";
        for (const Arg& o : c.options) {
            std::string spec = (o.repeats ? "*" : "") + o.name + "[" + zsh_help(o.help) + "]";
            if (o.takes_value) spec += ":" + o.name.substr(o.name.find_first_not_of('-')) + ":" + zsh_action(o.kind);
            out += " \\\n                " + single_quoted(spec);
        }
        for (const Arg& p : c.positionals)
            out += " \\\n                " + single_quoted((p.repeats ? "*:" : ":") + p.name + ":" + zsh_action(p.kind));
        out += " ;;\n";
    }
    return out + kZshTail;
}

}  // namespace

std::string completion_script(const CLI::App& app, const std::string& shell) {
    std::vector<Command> commands = commands_of(app);
    if (shell == "bash") return bash_script(commands);
    if (shell == "zsh") return zsh_script(commands);
    throw UsageError("completion: the shells are bash and zsh, not \"" + shell + "\"");
}

}  // namespace tabulo::cli
