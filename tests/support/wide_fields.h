// A field list of records 3837 bytes wide (ID C6, NAME C20 and fifteen C254
// pads), so that a batch of 256 KiB fills after 68 records and tests reach
// its edges with few of them.
#pragma once

#include <vector>

namespace tabulo::test {

inline constexpr int kWideRecordsPerBatch = 68;

// The list, ended by a null name, as DBCREAT takes it.
inline std::vector<const char*> wide_fields() {
    static const char* const pads[] = {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8",
                                       "P9", "P10", "P11", "P12", "P13", "P14", "P15"};
    std::vector<const char*> f{"ID", "C6", "NAME", "C20"};
    for (const char* p : pads) f.insert(f.end(), {p, "C254"});
    f.push_back(nullptr);
    return f;
}

}  // namespace tabulo::test
