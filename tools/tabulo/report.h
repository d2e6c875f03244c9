// How the tool reports: one line on standard error per error or problem,
// naming the file and the meaning of the library's code; the exit statuses;
// and a progress bar on standard error when it is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tabulo::cli {

enum Exit { kExitOk = 0, kExitProblem = 1, kExitUsage = 2 };

// The meaning of a library code, with the code: "the table file cannot be
// opened or created (-91)".
std::string code_message(int16_t code);
// The meaning alone, for reports that are read as text (check's lines).
std::string code_words(int16_t code);

// The meaning of a code that a write answered: a failed write is most often
// a full disk, which the message says.
std::string write_problem(int16_t code);
// Why a memo could not be written: a memo file whose counter disagrees
// with its length (-29) is named as such, other codes as write_problem.
std::string memo_write_problem(int16_t code);

// A failure that ends the command: "tabulo: FILE: MESSAGE", exit status 1.
struct Failure : std::runtime_error {
    Failure(std::string file_, const std::string& message)
        : std::runtime_error(message), file(std::move(file_)) {}
    Failure(std::string file_, int16_t code) : Failure(std::move(file_), code_message(code)) {}
    std::string file;
};

// A command line that cannot be carried out: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Prints "tabulo: FILE: MESSAGE" (or "tabulo: MESSAGE" without a file).
void print_error(const std::string& file, const std::string& message);
// Prints "tabulo: warning: FILE: MESSAGE".
void print_warning(const std::string& file, const std::string& message);
// Prints "tabulo: note: FILE: MESSAGE": not a problem, but worth knowing.
// Nothing under --quiet.
void print_note(const std::string& file, const std::string& message);

// --quiet: no progress bars and no notes; warnings and errors still go out.
void set_quiet(bool quiet);

// A progress bar on standard error, drawn only when standard error is a
// terminal and the work has gone on for longer than a moment; redrawn at
// most ten times a second and erased when done.
class Progress {
public:
    // What done and total count: shown as they are, or in MB.
    enum class Unit { items, bytes };
    // A total of work not known beforehand (standard input): the amount done
    // is shown without a bar.
    static constexpr int64_t kUnknown = -1;
    Progress(std::string label, int64_t total, Unit unit = Unit::items);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void update(int64_t done);
    void finish();

private:
    void draw(int64_t done);
    std::string label_;
    int64_t total_;
    Unit unit_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace tabulo::cli
