/*
 * Offers two fixed forms in place of real report workbooks, so that an export can be tried in both
 * its good and its failing course. One form zips constant XML parts into a tiny valid workbook and
 * returns a note with the plan's row count; the other leaves a broken file behind and throws. Both
 * check the plan's limits before touching the destination, and any other name goes to the base
 * class.
 */
#include "stub_workbook.hpp"

#include <zip.h>

#include <fstream>

#include "util/errors.hpp"

namespace kv::tools {

namespace {

// The smallest workbook a spreadsheet program opens: one sheet with one cell.
const std::pair<const char*, const char*> PARTS[] = {
    {"[Content_Types].xml",
     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
     R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
     R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
     R"(<Default Extension="xml" ContentType="application/xml"/>)"
     R"(<Override PartName="/xl/workbook.xml" )"
     R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
     R"(<Override PartName="/xl/worksheets/sheet1.xml" )"
     R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
     R"(</Types>)"},
    {"_rels/.rels",
     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
     R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
     R"(<Relationship Id="rId1" )"
     R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
     R"(Target="xl/workbook.xml"/></Relationships>)"},
    {"xl/workbook.xml",
     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
     R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
     R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
     R"(<sheets><sheet name="测试表" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
    {"xl/_rels/workbook.xml.rels",
     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
     R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
     R"(<Relationship Id="rId1" )"
     R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" )"
     R"(Target="worksheets/sheet1.xml"/></Relationships>)"},
    {"xl/worksheets/sheet1.xml",
     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
     R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
     R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>测试</t></is></c></row></sheetData></worksheet>)"},
};

void write_workbook(const std::filesystem::path& dst) {
    int err = 0;
    // An existing file at dst is replaced, not added to.
    zip_t* z = zip_open(dst.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw OsError("写不了测试表：" + dst.string());
    for (const auto& [name, body] : PARTS) {
        // The last argument 0 tells libzip not to free the text. It is read only when the archive
        // is closed, which works because PARTS holds string literals that last for the whole run.
        zip_source_t* src = zip_source_buffer(z, body, std::char_traits<char>::length(body), 0);
        if (!src || zip_file_add(z, name, src, ZIP_FL_OVERWRITE) < 0) {
            // libzip owns the source only once zip_file_add has succeeded; after a failure it must
            // be freed here, before the archive is dropped.
            if (src) zip_source_free(src);
            zip_discard(z);
            throw OsError("写不了测试表：" + dst.string());
        }
    }
    // The file is really written here, so a full disk shows up only now. A failed zip_close leaves
    // the archive open, and zip_discard then frees it.
    if (zip_close(z) != 0) {
        zip_discard(z);
        throw OsError("写不了测试表：" + dst.string());
    }
}

}  // namespace

std::vector<std::string> StubWorkbooks::form_names() const { return {"测试表", "坏表"}; }

std::vector<std::string> StubWorkbooks::export_form(const kv::plan::Plan& plan, const std::string& name,
                                                    const std::filesystem::path& dst) const {
    plan.check_limits();
    if (name == "测试表") {
        write_workbook(dst);
        return {"共 " + std::to_string(plan.inspection_rows().size()) + " 项，分 1 份、1 页"};
    }
    if (name == "坏表") {
        // The stream is a temporary that closes at the end of this statement, so the partial bytes
        // are in the file before the throw.
        std::ofstream(dst, std::ios::binary) << "PK\x03\x04 half a workbook";
        throw ValueError("坏表写到一半出错了");
    }
    return kv::session::ReportWorkbooks::export_form(plan, name, dst);
}

}  // namespace kv::tools
