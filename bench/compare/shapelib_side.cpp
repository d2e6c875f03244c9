// shapelib: its DBF tables (it has no indexes), through DBFCreate,
// DBFWrite*Attribute and DBFRead*Attribute. The date goes in as its eight
// stored characters (DBFWriteAttributeDirectly): the string writer turns
// the text of a D field into a number.
#include <shapefil.h>

#include "sides.h"

namespace bench {

namespace {

bool w1(const Ctx& c) {
    std::string file = c.a() + ".dbf";
    DBFHandle h = DBFCreate(file.c_str());
    if (!h) return fail("DBFCreate %s", file.c_str());
    bool ok = DBFAddField(h, "NAME", FTString, 20, 0) == 0 && DBFAddField(h, "AMOUNT", FTDouble, 10, 2) == 1 &&
              DBFAddNativeFieldType(h, "BORN", 'D', 8, 0) == 2 && DBFAddNativeFieldType(h, "ACTIVE", 'L', 1, 0) == 3;
    for (int32_t i = 0; ok && i < c.n; ++i) {
        const Rec& r = c.data->recs[static_cast<size_t>(i)];
        ok = DBFWriteStringAttribute(h, i, 0, r.name) && DBFWriteDoubleAttribute(h, i, 1, r.amount) &&
             DBFWriteAttributeDirectly(h, i, 2, const_cast<char*>(r.born)) &&
             DBFWriteLogicalAttribute(h, i, 3, r.active[0]);
    }
    DBFClose(h);
    return ok ? true : fail("shapelib write");
}

bool w2(const Ctx& c) {
    std::string file = c.a() + ".dbf";
    DBFHandle h = DBFOpen(file.c_str(), "rb");
    if (!h) return fail("DBFOpen %s", file.c_str());
    bool ok = DBFGetRecordCount(h) == c.n;
    for (int32_t i = 0; ok && i < c.n; ++i) {
        const char* name = DBFReadStringAttribute(h, i, 0);
        ok = name && same_name(name, c.data->recs[static_cast<size_t>(i)].name);
        ok = ok && DBFReadStringAttribute(h, i, 1) && DBFReadStringAttribute(h, i, 2) &&
             DBFReadLogicalAttribute(h, i, 3);
    }
    DBFClose(h);
    return ok ? true : fail("shapelib read");
}

}  // namespace

const Side kShapelib = {"shapelib", {w1, w2, nullptr, nullptr, nullptr, nullptr}};

}  // namespace bench
