// Error messages from the library's table of codes, and the progress bar.
#include "report.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tabulo/tabulo.h"
#include "text_out.h"

namespace tabulo::cli {

// TABULO_ERRORS expands to one case per entry of the library's table, so a code added there gets
// its text here without an edit. Two entries with the same value would not compile. A code outside
// the table leaves the switch and gets the last return.
std::string code_words(int16_t code) {
    switch (code) {
#define TABULO_CLI_CASE_(name, value, text) \
    case value: return text;
        TABULO_ERRORS(TABULO_CLI_CASE_)
#undef TABULO_CLI_CASE_
    }
    return "an unknown error";
}

std::string code_message(int16_t code) { return code_words(code) + " (" + std::to_string(code) + ")"; }

std::string write_problem(int16_t code) {
    return code_message(code) + (code == DB_ERR_IO ? " (the disk may be full)" : "");
}

std::string memo_write_problem(int16_t code) {
    if (code != DB_ERR_DEFINITION) return write_problem(code);
    return "the memo file's block counter disagrees with its length (it names blocks past the end, or blocks "
           "records may name lie past it): no memo is written until tabulo repair mends it";
}

namespace {
Progress* g_active = nullptr;  // the bar on screen, erased before a message
bool g_quiet = false;
// The pointer stays set after the erase. That does no harm, because a second finish() finds
// nothing drawn and returns, and the bar's next draw registers it again.
void clear_bar() {
    if (g_active) g_active->finish();
}
}  // namespace

void print_error(const std::string& file, const std::string& message) {
    clear_bar();
    std::fflush(stdout);  // what came before the problem is shown before it
    // Names and keys from a file may hold any byte: none reaches the
    // terminal as a control byte.
    if (file.empty())
        std::fprintf(stderr, "tabulo: %s\n", one_line(message).c_str());
    else
        std::fprintf(stderr, "tabulo: %s: %s\n", one_line(file).c_str(), one_line(message).c_str());
}

void print_warning(const std::string& file, const std::string& message) {
    clear_bar();
    std::fflush(stdout);
    std::fprintf(stderr, "tabulo: warning: %s: %s\n", one_line(file).c_str(), one_line(message).c_str());
}

void set_quiet(bool quiet) { g_quiet = quiet; }

void print_note(const std::string& file, const std::string& message) {
    if (g_quiet) return;
    clear_bar();
    std::fflush(stdout);
    std::fprintf(stderr, "tabulo: note: %s: %s\n", one_line(file).c_str(), one_line(message).c_str());
}

namespace {
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

// No bar for work shorter than this: 400 ms, or TABULO_PROGRESS_AFTER_MS
// (tests draw bars at once with 0).
std::chrono::milliseconds quiet_period() {
    // The environment is read at the first call only, and the result holds for the rest of the
    // run. An unset or empty variable gives 400; text without leading digits parses as 0, which
    // draws at once.
    static const std::chrono::milliseconds period = [] {
        const char* v = std::getenv("TABULO_PROGRESS_AFTER_MS");
        return std::chrono::milliseconds(v && *v ? std::strtoll(v, nullptr, 10) : 400);
    }();
    return period;
}
}  // namespace

// Whether the bar may appear is settled here once, so set_quiet must run before the object is
// made. A total of 0 disables it too, which keeps the divisions by total_ in draw() from dividing
// by zero.
Progress::Progress(std::string label, int64_t total, Unit unit)
    : label_(std::move(label)), total_(total), unit_(unit),
      enabled_((total > 0 || total == kUnknown) && !g_quiet && isatty(STDERR_FILENO)),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

// The global pointer must not outlive the object, or the next message would call finish() through
// it.
Progress::~Progress() {
    finish();
    if (g_active == this) g_active = nullptr;
}

void Progress::update(int64_t done) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // The redraw interval counts only while a bar is on screen. After a message has erased it,
    // drawn_ is false and the next update draws again at once.
    if (now - start_ < quiet_period() || (drawn_ && now - last_ < kRedraw)) return;
    last_ = now;
    draw(done);
}

void Progress::draw(int64_t done) {
    if (total_ == kUnknown) {
        if (unit_ == Unit::bytes)
            std::fprintf(stderr, "\r%s %.1f MB", label_.c_str(), done / 1e6);
        else
            std::fprintf(stderr, "\r%s %lld", label_.c_str(), static_cast<long long>(done));
        std::fflush(stderr);
        drawn_ = true;
        g_active = this;
        return;
    }
    // More done than the total would make kBarWidth - filled negative, and the cast to size_t
    // would turn that into a huge length.
    if (done > total_) done = total_;
    // Integer division rounds down, so the bar is full only when done reaches the total: 50 of 200
    // gives 50 * 30 / 200 = 7 marks, 23 dots and 25%.
    int filled = static_cast<int>(done * kBarWidth / total_);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    char amount[64];
    if (unit_ == Unit::bytes)
        std::snprintf(amount, sizeof amount, "%.1f of %.1f MB", done / 1e6, total_ / 1e6);
    else
        std::snprintf(amount, sizeof amount, "%lld of %lld", static_cast<long long>(done),
                      static_cast<long long>(total_));
    std::fprintf(stderr, "\r%s [%s] %3d%% %s", label_.c_str(), bar.c_str(), static_cast<int>(done * 100 / total_),
                 amount);
    std::fflush(stderr);
    drawn_ = true;
    g_active = this;
}

// Only draw() sets drawn_, so a disabled bar never sends the escape sequence to a file or pipe,
// and calling this repeatedly is harmless. The sequence returns to the line's start and clears to
// its end, so a message can take its place.
void Progress::finish() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace tabulo::cli
