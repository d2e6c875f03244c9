// The bytes of new index files, opening and closing without change, and the
// refusal of damaged headers and of key types that cannot be made.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>

#include "common/le.h"
#include "ndx_test_util.h"
#include "support/tempdir.h"

namespace tabulo::test {
namespace {

// Pins down the on-disk form of an index by making real files in a temporary directory, closing
// them and checking the raw bytes. The round trip is create, append, finish and open again, with
// the file sometimes edited or copied in between to play a damaged or abandoned index. Refusals
// are judged by the null result together with the globals __db_error and __err_func, which keep
// their values between calls, so several tests set __db_error before the call they check. Injected
// host faults and call counts cover what the bytes alone cannot show.
class NdxFile : public TempDirTest {};

struct NewIndexCase {
    // The numbers tie together: C10 needs 10 key bytes plus 8 more, rounded up to a multiple of 4,
    // giving 20. A 512-byte block is not wholly given to entries, so 16-byte entries have capacity
    // 31 rather than 32.
    const char* type;
    int16_t key_length, entry_length, capacity, is_num;
    uint8_t unique;
};

TEST_F(NdxFile, NewIndexIsHeaderAndEmptyRootBlock) {
    const NewIndexCase cases[] = {
        {"C10", 10, 20, 25, 0, 0}, {"N", 8, 16, 31, 1, 0},   {"D", 8, 16, 31, 1, 0},
        {"C100", 100, 108, 4, 0, 0}, {"C4U", 4, 12, 42, 0, 1}, {"NU", 8, 16, 31, 1, 1},
        {"C30", 30, 40, 12, 0, 0}, {"C1", 1, 12, 42, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The name is the same in each round, so creation must also replace an index that is
        // already there.
        std::string name = path("NEW.NDX");
        NDX* ndx = _ndx_creat(name.c_str(), "NAME+CITY", c.type);
        ASSERT_NE(ndx, nullptr);
        EXPECT_EQ(__db_error, 0);
        ASSERT_EQ(_ndx_finish(ndx), 0);
        auto bytes = read_file(name);
        ASSERT_EQ(bytes.size(), 1024u);
        EXPECT_EQ(load_i32(&bytes[0]), 1);
        EXPECT_EQ(load_i32(&bytes[4]), 2);
        EXPECT_EQ(load_i32(&bytes[8]), 0);
        EXPECT_EQ(load_i16(&bytes[12]), c.key_length);
        EXPECT_EQ(load_i16(&bytes[14]), c.capacity);
        EXPECT_EQ(load_i16(&bytes[16]), c.is_num);
        EXPECT_EQ(load_i16(&bytes[18]), c.entry_length);
        EXPECT_EQ(bytes[20] | bytes[21] | bytes[22], 0);
        EXPECT_EQ(bytes[23], c.unique);
        EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[24]), "NAME+CITY");
        // The expression's 9 characters and its terminator end at byte 33. The zero run from 34
        // therefore covers the rest of the expression field, the mark at 124 and the whole root
        // block from 512.
        for (size_t i = 24 + 10; i < 1024; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;  // closed: no mark
    }
}

TEST_F(NdxFile, DefaultExtensionIsNdx) {
    NDX* ndx = _ndx_creat(path("PLAIN").c_str(), "X", "C5");
    ASSERT_NE(ndx, nullptr);
    ASSERT_EQ(_ndx_finish(ndx), 0);
    EXPECT_EQ(read_file(path("PLAIN.NDX")).size(), 1024u);
}

TEST_F(NdxFile, HeaderTailIsZeroedWhenRewritten) {
    std::string name = path("T.NDX");
    NDX* ndx = _ndx_creat(name.c_str(), "K", "C8");
    ASSERT_NE(ndx, nullptr);
    ASSERT_EQ(_ndx_finish(ndx), 0);
    auto bytes = read_file(name);
    // The range includes byte 124, the left-open mark, yet the open below must succeed: 0xA5 there
    // is not taken for the value 1 that a writer leaves.
    for (size_t i = 124; i < 512; ++i) bytes[i] = 0xA5;
    write_file(name, bytes);
    ndx = _ndx_ready(name.c_str(), DB_READWRITE);
    ASSERT_NE(ndx, nullptr);
    // A change is needed to get the header rewritten; closing an unchanged index would leave the
    // stray bytes in place.
    ASSERT_EQ(append(ndx, "ABCDEFGH", 1), 0);
    ASSERT_EQ(_ndx_finish(ndx), 0);
    bytes = read_file(name);
    for (size_t i = 124; i < 512; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(NdxFile, OpenAndCloseWithoutChangeWritesNothing) {
    std::string name = path("U.NDX");
    NDX* ndx = _ndx_creat(name.c_str(), "K", "C100");
    ASSERT_NE(ndx, nullptr);
    // Since 7 and 30 share no factor, i * 7 % 30 gives each of 0 to 29 once, out of order (0, 7,
    // 14, 21, 28, 5, ...). With 4 entries to a block, 30 keys spread over several blocks.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(append(ndx, pad_key(ndx, std::to_string(i * 7 % 30)), i + 1), 0);
    ASSERT_EQ(_ndx_finish(ndx), 0);
    auto before = read_file(name);
    // Stray bytes in the header's unused tail survive a read-only session.
    before[300] = 0x5A;
    write_file(name, before);
    host::FaultHost::Scope scope;
    // The mode is read-write, so the absence of writes must come from nothing having changed, not
    // from the way the file was opened.
    ndx = _ndx_ready(name.c_str(), DB_READWRITE);
    ASSERT_NE(ndx, nullptr);
    EXPECT_EQ(walk_forward(ndx).size(), 30u);
    ASSERT_EQ(_ndx_finish(ndx), 0);
    EXPECT_EQ(host::FaultHost::calls(host::Call::write), 0);
    EXPECT_EQ(read_file(name), before);
}

// Byte 124 of the header says that blocks changed since the last clean close
// may be on disk. While the writer lives, others open the index as usual; a
// copy taken then stands for the file a dead writer leaves, and is refused.
TEST_F(NdxFile, LeftOpenMarkFollowsTheWriter) {
    const std::string name = path("W.NDX"), dead = path("DEAD.NDX");
    // Reads the byte from disk on each call, so it shows what another opener would see and not the
    // writer's state in memory.
    auto mark = [&](const std::string& file) { return static_cast<int>(read_file(file)[124]); };
    NDX* w = _ndx_creat(name.c_str(), "K", "C8");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(mark(name), 1) << "a new index is left open until its first close";
    NDX* reader = _ndx_ready(name.c_str(), DB_READ | DB_DENY_NONE);
    ASSERT_NE(reader, nullptr) << "a live writer's index opens";
    EXPECT_EQ(_ndx_finish(reader), 0);
    NDX_HEADER h{};
    // Starts as true so that the false expected below has to be stored by the call.
    bool left_open = true;
    EXPECT_EQ(ndx_peek_header(name.c_str(), &h, &left_open), 0);
    EXPECT_FALSE(left_open);

    // The copy has the same bytes as W.NDX, mark included, but no writer has it open. That
    // difference alone turns the accepted open above into a refusal.
    write_file(dead, read_file(name));
    EXPECT_EQ(_ndx_ready(dead.c_str(), DB_READ), nullptr);
    EXPECT_EQ(__db_error, DB_ERR_NDX);
    EXPECT_STREQ(__err_func, "NLEFTOPEN");
    // Peeking reports the mark instead of refusing, so the header of an index that will not open
    // can still be read.
    EXPECT_EQ(ndx_peek_header(dead.c_str(), &h, &left_open), 0);
    EXPECT_TRUE(left_open);
    EXPECT_STREQ(h.expression, "K");

    // A checkpoint clears the mark; the next change sets it before anything
    // else, even while it stays in the cache (the table may already hold
    // its record); a clean close clears it for good.
    ASSERT_EQ(append(w, "AAAAAAAA", 1), 0);
    ASSERT_EQ(ndx_checkpoint(w), 0);
    EXPECT_EQ(mark(name), 0);
    // Taken while w is still open, so the copy opens because of the cleared mark and not because
    // of a close.
    write_file(dead, read_file(name));
    NDX* checkpointed = _ndx_ready(dead.c_str(), DB_READ);
    ASSERT_NE(checkpointed, nullptr) << "a checkpoint is a clean state";
    EXPECT_EQ(_ndx_finish(checkpointed), 0);
    ASSERT_EQ(append(w, "BBBBBBBB", 2), 0);
    EXPECT_EQ(mark(name), 1);
    ASSERT_EQ(_ndx_finish(w), 0);
    EXPECT_EQ(mark(name), 0);
    NDX* again = _ndx_ready(name.c_str(), DB_READ);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(walk_forward(again).size(), 2u);
    EXPECT_EQ(_ndx_finish(again), 0);
}

TEST_F(NdxFile, MissingFileIsRefused) {
    __db_error = 0;
    EXPECT_EQ(_ndx_ready(path("NONE.NDX").c_str(), DB_READWRITE), nullptr);
    EXPECT_EQ(__db_error, DB_ERR_NDX);
    EXPECT_STREQ(__err_func, "NOPEN");
}

struct BadTypeCase {
    const char* type;
    bool file_left;  // refused after the file was made
};

TEST_F(NdxFile, RefusedKeyTypes) {
    const BadTypeCase cases[] = {{"C101", true}, {"X1", true}, {"C", true},
                                 {"C0", true},   {"C-5", true}, {"CU5", true}, {"", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // c refers into the array, so &c - cases is its index: BAD0.NDX for C101, BAD1.NDX for X1.
        // A fresh name means that the file found below was made in this round.
        std::string name = path(std::string("BAD") + std::to_string(&c - cases) + ".NDX");
        __db_error = 0;
        EXPECT_EQ(_ndx_creat(name.c_str(), "K", c.type), nullptr);
        EXPECT_EQ(__db_error, DB_ERR_DEFINITION);
        EXPECT_STREQ(__err_func, "NCREAT");
        auto bytes = read_file(name);
        EXPECT_TRUE(std::filesystem::exists(name));
        // An empty file shows the order of steps: the type is rejected after the file is created
        // but before the header is written.
        EXPECT_EQ(bytes.size(), 0u);
    }
}

TEST_F(NdxFile, OverlongExpressionIsRefusedBeforeTheFileIsMade) {
    std::string name = path("LONG.NDX");
    // The expression field is the 100 bytes from 24 to 123, and one of them is needed for the
    // terminator. 100 characters would push it onto byte 124, the left-open mark.
    std::string exps(100, 'E');
    EXPECT_EQ(_ndx_creat(name.c_str(), exps.c_str(), "C10"), nullptr);
    EXPECT_EQ(__db_error, DB_ERR_DEFINITION);
    EXPECT_FALSE(std::filesystem::exists(name));
    exps.pop_back();  // 99 characters fit
    NDX* ndx = _ndx_creat(name.c_str(), exps.c_str(), "C10");
    ASSERT_NE(ndx, nullptr);
    EXPECT_EQ(std::string(ndx->h.expression), exps);
    EXPECT_EQ(_ndx_finish(ndx), 0);
}

TEST_F(NdxFile, FinishOfNullDescriptor) {
    // An arbitrary nonzero value: a null descriptor is reported by the return code and __err_func,
    // while __db_error must stay as it was.
    __db_error = 7;
    EXPECT_EQ(_ndx_finish(nullptr), DB_ERR_NODESC);
    EXPECT_STREQ(__err_func, "NFINISH");
    EXPECT_EQ(__db_error, 7);
}

// A good header with one field changed: each is refused at open.
struct BadHeaderCase {
    const char* what;
    // Counted from the start of the file; width selects the 16-bit or 32-bit store, both
    // little-endian.
    size_t offset;
    int width;  // 2 or 4
    int32_t value;
};

TEST_F(NdxFile, DamagedHeadersAreRefused) {
    // The sound C10 header holds key length 10, entry length 20, capacity 25, root 1 and next
    // block 2. Derived fields must match exactly, not merely fit: capacity 24 is refused although
    // 24 entries have room. The root must be at least 1 and below the next block, so root 2 fails
    // against next block 2, and next block 1 fails against root 1.
    const BadHeaderCase cases[] = {
        {"key length 0", 12, 2, 0},           {"key length 101", 12, 2, 101},
        {"key length -3", 12, 2, -3},         {"entry length off", 18, 2, 24},
        {"capacity too big", 14, 2, 43},      {"capacity off", 14, 2, 24},
        {"capacity negative", 14, 2, -1},     {"root 0", 0, 4, 0},
        {"root at next block", 0, 4, 2},      {"next block 1", 4, 4, 1},
        {"next block huge", 4, 4, INT32_MAX},
    };
    std::string name = path("H.NDX");
    NDX* ndx = _ndx_creat(name.c_str(), "K", "C10");
    ASSERT_NE(ndx, nullptr);
    ASSERT_EQ(_ndx_finish(ndx), 0);
    // Each case edits a new copy of these bytes, so a refusal can be due only to the one field
    // changed.
    const auto good = read_file(name);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        if (c.width == 2)
            store_i16(&bytes[c.offset], static_cast<int16_t>(c.value));
        else
            store_i32(&bytes[c.offset], c.value);
        write_file(name, bytes);
        __db_error = 0;
        EXPECT_EQ(_ndx_ready(name.c_str(), DB_READWRITE), nullptr);
        EXPECT_EQ(__db_error, DB_ERR_DEFINITION);
        EXPECT_STREQ(__err_func, "NREADY");
    }
    // An unterminated expression would overrun every reader of it.
    auto bytes = good;
    // Fills the field to its last byte, 123, leaving no terminator inside it.
    std::memset(&bytes[24], 'X', 100);
    write_file(name, bytes);
    EXPECT_EQ(_ndx_ready(name.c_str(), DB_READWRITE), nullptr);
    EXPECT_EQ(__db_error, DB_ERR_DEFINITION);
    // A header cut short.
    write_file(name, std::vector<uint8_t>(good.begin(), good.begin() + 123));
    // The 123 bytes stop one short of the end of the expression field, so this is reported as a
    // failed read and not as a bad definition.
    EXPECT_EQ(_ndx_ready(name.c_str(), DB_READWRITE), nullptr);
    EXPECT_EQ(__db_error, DB_ERR_IO);
    EXPECT_STREQ(__err_func, "NREADY");
    // The original opens again, leaving __db_error at 0.
    write_file(name, good);
    ndx = _ndx_ready(name.c_str(), DB_READWRITE);
    ASSERT_NE(ndx, nullptr);
    // The failed open before left DB_ERR_IO and the test does not reset it, so a successful open
    // has to clear the code itself.
    EXPECT_EQ(__db_error, 0);
    EXPECT_EQ(_ndx_finish(ndx), 0);
}

TEST_F(NdxFile, CreationFailuresLeaveTheCodeOfTheStep) {
    struct Case {
        const char* what;
        host::Call call;
        // Which call of that kind fails, counting from 1: in creation the first write is the
        // header and the second the root block.
        int64_t nth;
        int16_t code;
        const char* module;
        // SIZE_MAX means that no file may exist. Otherwise the size shows how far creation got: 0
        // when the header failed, 512 when the header was written but the root block was not.
        size_t file_size;
    };
    const Case cases[] = {
        {"no descriptor memory", host::Call::alloc, 1, DB_ERR_NOMEM, "NOPEN", SIZE_MAX},
        {"cannot create", host::Call::creat, 1, DB_ERR_NDX, "NOPEN", SIZE_MAX},
        {"header seek", host::Call::seek, 1, DB_ERR_SEEK, "NWRIT1ST", 0},
        {"header write", host::Call::write, 1, DB_ERR_IO, "NWRIT1ST", 0},
        {"root write", host::Call::write, 2, DB_ERR_IO, "NCREAT", 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = path(std::string("F") + std::to_string(&c - cases) + ".NDX");
        host::FaultHost::Scope scope;
        host::FaultHost::plan({host::bit(c.call), c.nth});
        EXPECT_EQ(_ndx_creat(name.c_str(), "K", "C10"), nullptr);
        // Guards against a null result from some other cause: the planned fault must really have
        // fired.
        EXPECT_TRUE(host::FaultHost::injected());
        EXPECT_EQ(__db_error, c.code);
        EXPECT_STREQ(__err_func, c.module);
        if (c.file_size == SIZE_MAX)
            EXPECT_FALSE(std::filesystem::exists(name));
        else
            EXPECT_EQ(read_file(name).size(), c.file_size);
    }
}

}  // namespace
}  // namespace tabulo::test
