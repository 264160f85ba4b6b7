#include "fixtures.hpp"

#include <cairo-pdf.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kv::pdfio::testing {

std::string tmp_path(const std::string& name) {
    const char* env = std::getenv("KV_TEST_TMP");
    std::filesystem::path dir = env && *env ? env : std::filesystem::temp_directory_path() / "kv_pdfio_tests";
    dir /= "pdfio_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

std::string make_pdf(const std::string& name, const std::vector<PageSpec>& pages) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    for (const PageSpec& p : pages) {
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(
                                         QPDFObjectHandle::Rectangle(p.media[0], p.media[1], p.media[2], p.media[3])));
        if (p.crop && !p.crop_on_tree)
            page.replaceKey("/CropBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                            (*p.crop)[0], (*p.crop)[1], (*p.crop)[2], (*p.crop)[3])));
        if (p.rotate) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(p.rotate));
        QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        res.replaceKey("/Font", fonts);
        QPDFObjectHandle xobj = QPDFObjectHandle::newDictionary();
        for (std::size_t i = 0; i < p.forms.size(); ++i) {
            const FormSpec& f = p.forms[i];
            QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, f.content);
            QPDFObjectHandle d = form.getDict();
            d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            d.replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(-1e4, -1e4, 1e4, 1e4)));
            d.replaceKey("/Matrix", QPDFObjectHandle::newArray(QPDFObjectHandle::Matrix(
                                        f.matrix[0], f.matrix[1], f.matrix[2], f.matrix[3], f.matrix[4], f.matrix[5])));
            d.replaceKey("/Resources", QPDFObjectHandle::parse("<< >>"));
            xobj.replaceKey("/Fx" + std::to_string(i), form);
        }
        for (std::size_t i = 0; i < p.images.size(); ++i) {
            const ImageSpec& im = p.images[i];
            QPDFObjectHandle img = QPDFObjectHandle::newStream(
                &pdf, std::string(static_cast<std::size_t>(im.width) * im.height, '\x80'));
            QPDFObjectHandle d = img.getDict();
            d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            d.replaceKey("/Width", QPDFObjectHandle::newInteger(im.width));
            d.replaceKey("/Height", QPDFObjectHandle::newInteger(im.height));
            d.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
            d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            xobj.replaceKey("/Im" + std::to_string(i), img);
        }
        res.replaceKey("/XObject", xobj);
        page.replaceKey("/Resources", res);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, p.content));
        doc.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    for (const PageSpec& p : pages)  // after the pages are added: qpdf pushes inherited boxes down
        if (p.crop && p.crop_on_tree)
            pdf.getRoot().getKey("/Pages").replaceKey(
                "/CropBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                (*p.crop)[0], (*p.crop)[1], (*p.crop)[2], (*p.crop)[3])));
    const std::string path = tmp_path(name);
    QPDFWriter w(pdf, path.c_str());
    w.write();
    return path;
}

std::string cairo_pdf(const std::string& name, double w, double h, const std::function<void(cairo_t*)>& draw) {
    const std::string path = tmp_path(name);
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), w, h);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(s);
    cairo_surface_destroy(s);
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

std::string run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

}  // namespace kv::pdfio::testing
