// The parser of key expressions: a recursive descent over the text (logic,
// comparison, '+' '-', '*' '/', unary minus, operands) that type-checks as
// it goes and lays the plan's nodes out once, with the fields resolved.
#include "expr/expr.h"

#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "host/host.h"

namespace tabulo::expr {

namespace {

constexpr size_t kNameMax = 10;  // a field name's longest form

// One row of the function table. parse_call holds a call to min_args and max_args before combine
// sees it, so max_args must not exceed kMaxArgs, the size of the argument arrays, and combine may
// read as many arguments as min_args promises.
struct Function {
    const char* name;
    Op op;
    uint8_t min_args, max_args;
};

// The functions dBASE keys are made with. A name may be shortened to its
// first four letters, as dBASE reads it.
constexpr Function kFunctions[] = {
    {"UPPER", Op::Upper, 1, 1},     {"LOWER", Op::Lower, 1, 1},     {"TRIM", Op::Trim, 1, 1},
    {"RTRIM", Op::Trim, 1, 1},      {"LTRIM", Op::Ltrim, 1, 1},     {"ALLTRIM", Op::Alltrim, 1, 1},
    {"SUBSTR", Op::Substr, 2, 3},   {"LEFT", Op::Left, 2, 2},       {"RIGHT", Op::Right, 2, 2},
    {"STR", Op::Str, 1, 3},         {"DTOS", Op::Dtos, 1, 1},       {"DTOC", Op::Dtoc, 1, 1},
    {"CTOD", Op::Ctod, 1, 1},       {"VAL", Op::Val, 1, 1},         {"IIF", Op::Iif, 3, 3},
    {"DAY", Op::Day, 1, 1},         {"MONTH", Op::Month, 1, 1},     {"YEAR", Op::Year, 1, 1},
    {"SPACE", Op::Space, 1, 1},     {"REPLICATE", Op::Replicate, 2, 2},
};

// ASCII letters alone change case here, whatever the locale, so names and dotted words match the
// same way on any machine.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_name_start(char c) { return (upper(c) >= 'A' && upper(c) <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Equal lengths are required, so a caller that wants a prefix match passes the shortened length
// for both names, as find_function does.
bool same_name(const char* a, size_t alen, const char* b, size_t blen) {
    if (alen != blen) return false;
    for (size_t i = 0; i < alen; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// The name written must be the full name, or a beginning of it at least four letters long. SUBS
// finds SUBSTR, while SUB finds nothing. The first match in table order wins, so a new function
// whose first four letters equal another's would be hidden behind it when shortened.
const Function* find_function(const char* name, size_t len) {
    for (const Function& f : kFunctions) {
        size_t full = std::strlen(f.name);
        if (len == full || (len >= 4 && len < full)) {
            if (same_name(name, len, f.name, len)) return &f;
        }
    }
    return nullptr;
}

// A node's max is cut to kMaxText. The evaluator stops writing a text at its node's max, so a
// joining of two 200-byte fields has max 254 and loses the bytes after that.
int16_t clamp_text(int v) { return static_cast<int16_t>(v > kMaxText ? kMaxText : v); }

// STR's width from a literal, as the evaluator takes it: 1 to kMaxText, the
// bounds checked before the double becomes an int (a huge literal is no int).
int width_of(double v) { return !(v >= 1) ? 1 : v > kMaxText ? kMaxText : static_cast<int>(v); }

// Whether the subtree at i is field names joined by '+' and nothing else:
// such a key is the fields' stored text one after another, whatever their
// types, as keys have always been made of them.
bool joined_fields(const Plan& p, int16_t i) {
    // The shape alone is tested, not the type, so a sum of two numeric fields also passes. The
    // callers decide whether that sum is meant as arithmetic or as joined text. A logical field
    // makes the answer false, and so does a literal or a function call.
    const Node& n = p.node[i];
    if (n.op == Op::FieldText) return true;
    if (n.op == Op::Field) return n.type != Type::Logic;
    return n.op == Op::Add && joined_fields(p, n.arg[0]) && joined_fields(p, n.arg[1]);
}

// Turns such a subtree into the joining of stored texts.
int16_t as_joined_text(Plan& p, int16_t i) {
    // The subtree is changed in place, and no node is added. Call this only where joined_fields
    // has said yes, because the else branch takes the node for an Add with two children.
    Node& n = p.node[i];
    if (n.op == Op::Field || n.op == Op::FieldText) {
        // A character field keeps Op::Field, since its value is its stored text already. A number
        // or date field must switch, or the evaluator would go on turning it into a double.
        if (n.type != Type::Char) n.op = Op::FieldText;
    } else {
        // An Add of numbers was made with max 0, so its length is worked out anew from the
        // children. Two numeric fields of widths 6 and 8 give 14.
        n.max = clamp_text(as_joined_text(p, n.arg[0]) + as_joined_text(p, n.arg[1]));
    }
    n.type = Type::Char;
    return n.max;
}

// The state of one descent over the text: at is the cursor, at most len, and plan receives the
// nodes. Parsing methods return a node's index, or a negative value once something was refused;
// the reason is then in code and why. Callers must test for the negative value before using the
// index, and pass it up unchanged.
struct Parser {
    const DBF* dbf;
    const char* text;
    size_t len;
    size_t at;
    Plan* plan;
    Problem* why;
    int16_t code;

    // Records the first refusal; later ones (while unwinding) are dropped.
    int16_t refuse(int16_t rc, const char* what, const char* name = "", size_t name_len = 0) {
        // The first refusal is the one nearest the cause, and its code decides what compile
        // returns. Returning -1 lets a caller refuse and unwind in one statement.
        if (code == 0) {
            code = rc;
            if (why)
                std::snprintf(why->text, sizeof why->text, "%s%s%.*s", what, name_len ? " " : "",
                              static_cast<int>(name_len), name);
        }
        return -1;
    }

    void skip_blanks() {
        while (at < len && (text[at] == ' ' || text[at] == '\t')) ++at;
    }
    // Blanks are skipped even when c is not there. That does no harm, since the next token would
    // skip them too, but the cursor may have moved after a false.
    bool eat(char c) {
        skip_blanks();
        if (at < len && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    // A dotted word such as .AND. (any case).
    bool eat_word(const char* word) {
        skip_blanks();
        size_t n = std::strlen(word);
        // at does not pass len, so the subtraction cannot wrap around, and the length test keeps
        // the comparison inside the text.
        if (len - at < n || !same_name(text + at, n, word, n)) return false;
        at += n;
        return true;
    }

    // Arguments are parsed before the node that uses them, so children have lower indexes than
    // their parent. The index returned stays good while the plan grows, because nodes are not
    // moved or removed.
    int16_t add_node(Op op, Type type, int argc, const int16_t* args) {
        if (plan->nodes == kMaxNodes) return refuse(DB_ERR_DEFINITION, "the expression is too long");
        Node& n = plan->node[plan->nodes];
        // Clearing the node gives the fields that do not apply to this op a known zero, such as
        // max for a number.
        n = Node{};
        n.op = op;
        n.type = type;
        n.argc = static_cast<uint8_t>(argc);
        for (int i = 0; i < argc; ++i) n.arg[i] = args[i];
        return plan->nodes++;
    }
    const Node& node(int16_t i) const { return plan->node[i]; }

    // From here down each level binds tighter than the one before, and the parentheses in
    // parse_operand start again at parse_or. In .NOT. A = B + C * 2 the product is made first,
    // then the sum, the comparison and last the negation.
    int16_t parse_or();
    int16_t parse_and();
    int16_t parse_not();
    int16_t parse_compare();
    int16_t parse_sum();
    int16_t parse_product();
    int16_t parse_unary();
    int16_t parse_operand();
    int16_t parse_number();
    int16_t parse_text(char close);
    int16_t parse_name();
    int16_t parse_call(const char* name, size_t name_len);
    int16_t field(const char* name, size_t name_len);
    int16_t combine(Op op, int argc, const int16_t* args);
};

// The field named name[0..len), compared by its first 10 characters in any
// case; a name two fields bear is refused, since either could be meant.
int16_t Parser::field(const char* name, size_t name_len) {
    size_t n = name_len < kNameMax ? name_len : kNameMax;
    int found = -1, second = -1;
    // Offsets start at 1 because byte 0 of a record is the deletion flag. With fields of widths 10
    // and 8, the second one lies at offset 11.
    int32_t offset = 1, found_offset = 0;
    for (int i = 0; i < dbf->number_of_field; ++i) {
        const STRUCT_DEF& sd = dbf->sd[i];
        // The stored name may fill its ten bytes with no terminator, hence strnlen with a limit.
        if (same_name(sd.field_name, strnlen(sd.field_name, kNameMax), name, n)) {
            if (found < 0) {
                found = i;
                found_offset = offset;
            } else if (second < 0) {
                second = i;
            }
        }
        // The loop runs on after a match, so that a second field of the same name is noticed. The
        // offset of the first match was saved for that reason.
        offset += sd.field_length;
    }
    if (found < 0) return refuse(DB_ERR_NAME, "no field is named", name, name_len);
    if (second >= 0) {
        // This sets code and why by hand, as the message carries two numbers that refuse cannot
        // format. The same rule holds: nothing is overwritten once a refusal is recorded. The
        // message counts fields from 1, twice from 0.
        if (code == 0 && why) {
            std::snprintf(why->text, sizeof why->text, "fields %d and %d are both named %.*s", found + 1, second + 1,
                          static_cast<int>(n), name);
            why->twice[0] = static_cast<int16_t>(found);
            why->twice[1] = static_cast<int16_t>(second);
        }
        if (code == 0) code = DB_ERR_DEFINITION;
        return -1;
    }
    const STRUCT_DEF& sd = dbf->sd[found];
    // The descriptors come from the file: a field must lie inside the record.
    if (found_offset + sd.field_length > static_cast<uint16_t>(dbf->h.record_length))
        return refuse(DB_ERR_DEFINITION, "the field lies outside the record:", name, name_len);
    Type type;
    switch (sd.field_type) {
        case 'C': type = Type::Char; break;
        case 'N': case 'F': type = Type::Number; break;
        case 'D': type = Type::Date; break;
        case 'L': type = Type::Logic; break;
        default: return refuse(DB_ERR_DEFINITION, "a key cannot be made of the field", name, name_len);
    }
    int16_t id = add_node(Op::Field, type, 0, nullptr);
    if (id < 0) return id;
    Node& f = plan->node[id];
    f.offset = static_cast<int16_t>(found_offset);
    f.width = sd.field_length;
    // For a character value max is the width of the field, and the nodes built on it add up or
    // pass on this length.
    f.max = sd.field_length;
    bool listed = false;
    // A field named twice gets two nodes but a single entry in the plan's list.
    for (int i = 0; i < plan->fields; ++i) listed = listed || plan->field[i] == found;
    if (!listed && plan->fields < kMaxFields) plan->field[plan->fields++] = static_cast<int16_t>(found);
    return id;
}

// A node of op over args once their types fit it: its type and, for a
// character value, the longest text it can give.
int16_t Parser::combine(Op op, int argc, const int16_t* args) {
    // Unused places hold Type::Char, the enum's zero, so a test that looks at a fixed argument
    // must be backed by the function's min_args or by argc.
    Type t[kMaxArgs] = {};
    for (int i = 0; i < argc; ++i) t[i] = node(args[i]).type;
    auto all = [&](Type want) {
        for (int i = 0; i < argc; ++i)
            if (t[i] != want) return false;
        return true;
    };
    auto fault = [&] { return refuse(DB_ERR_DEFINITION, "the operands' types do not fit"); };
    Type type = Type::Char;
    int max = 0;
    switch (op) {
        case Op::Add:
            // The order of these tests matters. Number fields joined to a character field become
            // stored text here, before the arithmetic cases are tried. Two number fields stay a
            // sum for now, since STR(A+B) needs the sum; compile turns them into text if that sum
            // is the whole key. BORN+30 gets past the joining test, as 30 is no field, and is a
            // date.
            if (all(Type::Char)) max = node(args[0]).max + node(args[1]).max;
            else if (joined_fields(*plan, args[0]) && joined_fields(*plan, args[1]) && !all(Type::Number) &&
                     !all(Type::Date))
                max = as_joined_text(*plan, args[0]) + as_joined_text(*plan, args[1]);
            else if (all(Type::Number)) type = Type::Number;
            else if ((t[0] == Type::Date && t[1] == Type::Number) || (t[0] == Type::Number && t[1] == Type::Date))
                type = Type::Date;
            else return fault();
            break;
        case Op::Sub:
            // The blanks that end the left text move to the end of the result and are not dropped,
            // so the lengths add up as for '+': "AB  " - "CD" gives "ABCD  ", six bytes. Two dates
            // give the number of days between them.
            if (all(Type::Char)) max = node(args[0]).max + node(args[1]).max;
            else if (all(Type::Number) || all(Type::Date)) type = Type::Number;
            else if (t[0] == Type::Date && t[1] == Type::Number) type = Type::Date;
            else return fault();
            break;
        case Op::Mul: case Op::Div: case Op::Neg:
            if (!all(Type::Number)) return fault();
            type = Type::Number;
            break;
        case Op::Eq: case Op::Ne: case Op::Lt: case Op::Le: case Op::Gt: case Op::Ge:
            if (t[0] != t[1] || t[0] == Type::Logic) return fault();
            type = Type::Logic;
            break;
        case Op::Contains:
            if (!all(Type::Char)) return fault();
            type = Type::Logic;
            break;
        case Op::And: case Op::Or: case Op::Not:
            if (!all(Type::Logic)) return fault();
            type = Type::Logic;
            break;
        case Op::Upper: case Op::Lower: case Op::Trim: case Op::Ltrim: case Op::Alltrim:
            if (!all(Type::Char)) return fault();
            max = node(args[0]).max;
            break;
        case Op::Substr: case Op::Left: case Op::Right:
            if (t[0] != Type::Char || t[1] != Type::Number || (argc == 3 && t[2] != Type::Number)) return fault();
            // The start and count may differ from record to record, so the bound is the length of
            // the whole source text.
            max = node(args[0]).max;
            break;
        case Op::Str:
            if (!all(Type::Number)) return fault();
            // Without a width STR gives 10 characters. A literal width is the exact length, 6 for
            // STR(CUSTNO,6). Any other expression, even -6, which is a Neg node, is known only
            // when a record is read, so the longest text is reserved.
            max = argc == 1 ? 10 : node(args[1]).op != Op::Number ? kMaxText : width_of(node(args[1]).number);
            break;
        case Op::Dtos: case Op::Dtoc:
            if (!all(Type::Date)) return fault();
            max = 8;
            break;
        case Op::Ctod:
            if (!all(Type::Char)) return fault();
            type = Type::Date;
            break;
        case Op::Val:
            if (!all(Type::Char)) return fault();
            type = Type::Number;
            break;
        case Op::Day: case Op::Month: case Op::Year:
            if (!all(Type::Date)) return fault();
            type = Type::Number;
            break;
        case Op::Space:
            if (!all(Type::Number)) return fault();
            // The count is not looked at, even when it is a literal; max is an upper bound, and
            // the value's real length comes from the evaluator.
            max = kMaxText;
            break;
        case Op::Replicate:
            if (t[0] != Type::Char || t[1] != Type::Number) return fault();
            max = kMaxText;
            break;
        case Op::Iif:
            if (t[0] != Type::Logic || t[1] != t[2]) return fault();
            type = t[1];
            // Either branch may be chosen for a record, so the longer one sets the bound.
            max = node(args[1]).max > node(args[2]).max ? node(args[1]).max : node(args[2]).max;
            break;
        default:
            return fault();
    }
    int16_t id = add_node(op, type, argc, args);
    if (id >= 0) plan->node[id].max = clamp_text(max);
    return id;
}

int16_t Parser::parse_or() {
    int16_t a = parse_and();
    // The loop makes a chain group from the left: A .OR. B .OR. C becomes (A .OR. B) .OR. C. The
    // other loops below work alike, which matters for '-' and '/', where 9-3-2 must give 4.
    while (a >= 0 && eat_word(".OR.")) {
        int16_t args[2] = {a, parse_and()};
        a = args[1] < 0 ? args[1] : combine(Op::Or, 2, args);
    }
    return a;
}

int16_t Parser::parse_and() {
    int16_t a = parse_not();
    while (a >= 0 && eat_word(".AND.")) {
        int16_t args[2] = {a, parse_not()};
        a = args[1] < 0 ? args[1] : combine(Op::And, 2, args);
    }
    return a;
}

int16_t Parser::parse_not() {
    // The call to itself allows repeated negations, and the operand is a whole comparison, so
    // .NOT. A = B negates the result of A = B.
    if (!eat_word(".NOT.") && !eat('!')) return parse_compare();
    int16_t a = parse_not();
    return a < 0 ? a : combine(Op::Not, 1, &a);
}

int16_t Parser::parse_compare() {
    // Tried in this order, so the two-character operators must stand before those they begin with.
    // With "<" first, "<=" would be read as "<" and leave a stray "=".
    static constexpr struct {
        const char* text;
        Op op;
    } kCompare[] = {{"==", Op::Eq}, {"<>", Op::Ne}, {"!=", Op::Ne}, {"<=", Op::Le}, {">=", Op::Ge},
                    {"=", Op::Eq},  {"#", Op::Ne},  {"<", Op::Lt},  {">", Op::Gt},  {"$", Op::Contains}};
    int16_t a = parse_sum();
    if (a < 0) return a;
    skip_blanks();
    for (const auto& c : kCompare) {
        size_t n = std::strlen(c.text);
        if (len - at >= n && std::memcmp(text + at, c.text, n) == 0) {
            at += n;
            int16_t args[2] = {a, parse_sum()};
            // Comparisons do not chain. After A<B a further "<" stays in the text, and the caller
            // refuses it as unexpected text or as a missing ')'.
            return args[1] < 0 ? args[1] : combine(c.op, 2, args);
        }
    }
    return a;
}

int16_t Parser::parse_sum() {
    int16_t a = parse_product();
    while (a >= 0) {
        Op op;
        if (eat('+')) op = Op::Add;
        else if (eat('-')) op = Op::Sub;
        else break;
        int16_t args[2] = {a, parse_product()};
        a = args[1] < 0 ? args[1] : combine(op, 2, args);
    }
    return a;
}

int16_t Parser::parse_product() {
    int16_t a = parse_unary();
    while (a >= 0) {
        Op op;
        if (eat('*')) op = Op::Mul;
        else if (eat('/')) op = Op::Div;
        else break;
        int16_t args[2] = {a, parse_unary()};
        a = args[1] < 0 ? args[1] : combine(op, 2, args);
    }
    return a;
}

int16_t Parser::parse_unary() {
    if (eat('-')) {
        int16_t a = parse_unary();
        return a < 0 ? a : combine(Op::Neg, 1, &a);
    }
    // A unary plus changes nothing and leaves no node.
    if (eat('+')) return parse_unary();
    return parse_operand();
}

int16_t Parser::parse_operand() {
    skip_blanks();
    // Reached for an empty expression and for one that ends in an operator, such as NAME+. It
    // gives the code of an unknown name, not that of a syntax fault.
    if (at == len) return refuse(DB_ERR_NAME, "a name or value is missing at the end");
    char c = text[at];
    if (c == '(') {
        ++at;
        // Nesting recurses, and its depth is bounded by the expression's length, which compile
        // limits to kMaxExpression.
        int16_t a = parse_or();
        if (a >= 0 && !eat(')')) return refuse(DB_ERR_DEFINITION, "a ')' is missing");
        return a;
    }
    // A point counts as the start of a number only when a digit follows it, which leaves .T. and
    // .F. to the test for logical words.
    if (is_digit(c) || (c == '.' && at + 1 < len && is_digit(text[at + 1]))) return parse_number();
    if (c == '"' || c == '\'') return parse_text(c);
    if (c == '[') return parse_text(']');
    if (eat_word(".T.") || eat_word(".Y.") || eat_word(".F.") || eat_word(".N.")) {
        int16_t id = add_node(Op::Logic, Type::Logic, 0, nullptr);
        // eat_word has left the cursor after the closing point, so the letter is two places back.
        if (id >= 0) plan->node[id].number = (upper(text[at - 2]) == 'T' || upper(text[at - 2]) == 'Y') ? 1 : 0;
        return id;
    }
    if (is_name_start(c)) return parse_name();
    if (c == '+') return refuse(DB_ERR_NAME, "a name is missing before a '+'");
    return refuse(DB_ERR_DEFINITION, "unexpected character", text + at, 1);
}

int16_t Parser::parse_number() {
    char digits[32];
    size_t n = 0;
    while (at < len && (is_digit(text[at]) || text[at] == '.') && n + 1 < sizeof digits) digits[n++] = text[at++];
    // At most 31 characters are taken. Digits beyond them stay in the text and lead to a refusal,
    // since no operator begins with a digit.
    digits[n] = '\0';
    int16_t id = add_node(Op::Number, Type::Number, 0, nullptr);
    if (id >= 0) plan->node[id].number = host::to_double(digits);
    return id;
}

int16_t Parser::parse_text(char close) {
    // The cursor moves past the opening quote first. There is no escape for the closing character;
    // a text that contains one kind of quote has to be written between another kind.
    size_t start = ++at;
    while (at < len && text[at] != close) ++at;
    if (at == len) return refuse(DB_ERR_DEFINITION, "a text has no closing quote");
    // The length is taken before the cursor steps over the closing quote. Two quotes with nothing
    // between them give a text of length 0.
    size_t n = at++ - start;
    if (plan->pool_used + n > kPoolSize) return refuse(DB_ERR_DEFINITION, "the expression is too long");
    int16_t id = add_node(Op::Text, Type::Char, 0, nullptr);
    if (id < 0) return id;
    Node& t = plan->node[id];
    // The bytes are copied into the plan, so the caller's expression need not outlive the call to
    // compile.
    std::memcpy(plan->pool + plan->pool_used, text + start, n);
    t.text_at = plan->pool_used;
    t.text_len = static_cast<int16_t>(n);
    t.max = static_cast<int16_t>(n);
    plan->pool_used = static_cast<int16_t>(plan->pool_used + n);
    return id;
}

int16_t Parser::parse_name() {
    size_t start = at;
    while (at < len && is_name_char(text[at])) ++at;
    size_t name_len = at - start;
    // An alias before the field (A->NAME) names this table.
    size_t after = at;
    skip_blanks();
    if (len - at >= 2 && text[at] == '-' && text[at + 1] == '>') {
        at += 2;
        skip_blanks();
        // The name read so far is dropped without being checked, and the name after the arrow is
        // read in its place. That one may itself be a function call.
        if (at < len && is_name_start(text[at])) return parse_name();
        return refuse(DB_ERR_NAME, "a name is missing after ->");
    }
    // An opening parenthesis, even after blanks, makes the name a function. Without it the name is
    // a field, so a field called DAY or LEFT can still be used.
    if (at < len && text[at] == '(') {
        ++at;
        return parse_call(text + start, name_len);
    }
    at = after;
    return field(text + start, name_len);
}

// Arguments of a function this parser does not know: read through, so that
// a name among them that is no field of the table answers first (the index
// is then another table's, whatever the function).
int16_t skip_unknown_call(Parser& p, const char* name, size_t name_len) {
    if (!p.eat(')')) {
        do {
            // If an argument was refused, its reason is already recorded and stands. With
            // arguments that parse, the unknown function becomes the reason.
            if (p.parse_or() < 0) return -1;
        } while (p.eat(','));
    }
    return p.refuse(DB_ERR_DEFINITION, "unknown function", name, name_len);
}

int16_t Parser::parse_call(const char* name, size_t name_len) {
    const Function* f = find_function(name, name_len);
    if (!f) return skip_unknown_call(*this, name, name_len);
    int16_t args[kMaxArgs];
    int argc = 0;
    if (!eat(')')) {
        do {
            // Testing before the next argument is parsed keeps args within its kMaxArgs places.
            if (argc == f->max_args) return refuse(DB_ERR_DEFINITION, "too many arguments to", f->name, std::strlen(f->name));
            int16_t a = parse_or();
            if (a < 0) return a;
            args[argc++] = a;
        } while (eat(','));
        if (!eat(')')) return refuse(DB_ERR_DEFINITION, "a ')' is missing after the arguments of", f->name, std::strlen(f->name));
    }
    if (argc < f->min_args) return refuse(DB_ERR_DEFINITION, "too few arguments to", f->name, std::strlen(f->name));
    return combine(f->op, argc, args);
}

// Places each character value in the scratch, one region per node.
int16_t lay_out_scratch(Plan& p) {
    int32_t used = 0;
    for (int i = 0; i < p.nodes; ++i) {
        Node& n = p.node[i];
        // A literal's text_at is its place in the pool and must not be overwritten here, and a
        // character field's value is read straight from the record.
        if (n.type != Type::Char || n.op == Op::Text || n.op == Op::Field) continue;
        if (used + n.max > kScratchSize) return -1;
        n.text_at = static_cast<int16_t>(used);
        used += n.max;
    }
    // The limit tested above keeps used at 16384 or less, which fits an int16_t.
    p.scratch = static_cast<int16_t>(used);
    return 0;
}

}  // namespace

int16_t compile(const DBF* dbf, const char* text, size_t len, Plan* plan, Problem* why) {
    if (why) *why = Problem{{}, {-1, -1}};
    if (!dbf || !text || !plan || (!dbf->sd && dbf->number_of_field > 0)) return DB_ERR_NODESC;
    std::memset(plan, 0, sizeof *plan);
    if (len > kMaxExpression) len = kMaxExpression;
    Parser p{dbf, text, len, 0, plan, why, 0};
    int16_t root = p.parse_or();
    p.skip_blanks();
    // The descent stops at the first thing it cannot use. Whatever is left, as the ')' in NAME),
    // makes the expression invalid even though a root was found.
    if (root >= 0 && p.at < len) root = p.refuse(DB_ERR_DEFINITION, "unexpected text:", text + p.at, len - p.at);
    if (root < 0) return p.code;
    plan->root = root;
    const Node& top = plan->node[root];
    // Parentheses and an alias leave no node, so (NAME) and A->NAME count as a field alone too.
    // make_key then reads a number or date from its stored text without running the plan.
    plan->field_alone = top.op == Op::Field;
    // Two number fields added at the top are a joining, not a sum: "  12" and " 3.5" make the text
    // "  12 3.5", not 15.5. This must come before the type is read and the scratch laid out, since
    // it changes types and lengths.
    if (top.op == Op::Add && joined_fields(*plan, root)) as_joined_text(*plan, root);
    plan->type = plan->node[root].type;
    const char* refused = nullptr;
    if (plan->type == Type::Logic)
        refused = plan->field_alone ? "a key cannot be made of a logical field" : "a key cannot be a logical value";
    else if (lay_out_scratch(*plan) != 0)
        refused = "the expression's texts are too long";
    // Through refuse the code is set as well, so the return below gives 0 only when nothing was
    // refused.
    if (refused) p.refuse(DB_ERR_DEFINITION, refused);
    return p.code;
}

}  // namespace tabulo::expr
