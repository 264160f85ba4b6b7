// The PDFium C functions this program calls, declared from PDFium's public API
// documentation (the prebuilt library ships no headers). Plain C: opaque handles.
//
// PDFium is not thread-safe: every call goes through kv::pdfium::Lock (pdfium_doc.hpp).
#pragma once
#include <cstddef>

extern "C" {

// Zero means failure or false. These C symbols carry no parameter types, so a width that differs
// from the library's would still link and then pass wrong arguments.
typedef int FPDF_BOOL;
typedef unsigned long FPDF_DWORD;
typedef unsigned short FPDF_WCHAR;
typedef const char* FPDF_STRING;
typedef const char* FPDF_BYTESTRING;

// Each handle points to a struct of its own that is never defined, so the compiler rejects a page
// passed where a document is wanted.
typedef struct fpdf_document_t__* FPDF_DOCUMENT;
typedef struct fpdf_page_t__* FPDF_PAGE;
typedef struct fpdf_textpage_t__* FPDF_TEXTPAGE;
typedef struct fpdf_bitmap_t__* FPDF_BITMAP;
typedef struct fpdf_pageobject_t__* FPDF_PAGEOBJECT;
// Const, because a segment is only read; it belongs to its path and has no close call.
typedef const struct fpdf_pathsegment_t* FPDF_PATHSEGMENT;

// The order here is left, top, right, bottom, while the box getters below fill left, bottom,
// right, top. Copy by name, not by position.
typedef struct _FS_RECTF_ {
    float left;
    float top;
    float right;
    float bottom;
} FS_RECTF;

// Maps (x, y) to (a*x + c*y + e, b*x + d*y + f), so e and f are the shift.
typedef struct _FS_MATRIX_ {
    float a;
    float b;
    float c;
    float d;
    float e;
    float f;
} FS_MATRIX;

// Load errors (FPDF_GetLastError).
#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
#define FPDF_ERR_FILE 2
#define FPDF_ERR_FORMAT 3
#define FPDF_ERR_PASSWORD 4
#define FPDF_ERR_SECURITY 5
#define FPDF_ERR_PAGE 6

// Render flags and bitmap formats.
#define FPDF_ANNOT 0x01
#define FPDFBitmap_Gray 1
#define FPDFBitmap_BGR 2
#define FPDFBitmap_BGRx 3
#define FPDFBitmap_BGRA 4

// Page object types.
#define FPDF_PAGEOBJ_UNKNOWN 0
#define FPDF_PAGEOBJ_TEXT 1
#define FPDF_PAGEOBJ_PATH 2
#define FPDF_PAGEOBJ_IMAGE 3
#define FPDF_PAGEOBJ_SHADING 4
#define FPDF_PAGEOBJ_FORM 5

// Path segment types and fill modes.
#define FPDF_SEGMENT_UNKNOWN -1
// The values do not follow the order of a path: the move that starts a subpath is 2, and 0 is a
// line.
#define FPDF_SEGMENT_LINETO 0
#define FPDF_SEGMENT_BEZIERTO 1
#define FPDF_SEGMENT_MOVETO 2
#define FPDF_FILLMODE_NONE 0

// Library.
void FPDF_InitLibrary();

// Documents.
FPDF_DOCUMENT FPDF_LoadDocument(FPDF_STRING file_path, FPDF_BYTESTRING password);
// The buffer is not copied, so it must stay unchanged in memory until FPDF_CloseDocument; Document
// holds it in bytes_ for that reason.
FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, size_t size, FPDF_BYTESTRING password);
// Tells about the latest load, so read it straight after the failure, before another PDFium call.
unsigned long FPDF_GetLastError();
void FPDF_CloseDocument(FPDF_DOCUMENT document);
int FPDF_GetPageCount(FPDF_DOCUMENT document);
// An Info entry as UTF-16LE with its terminating zero; the size in bytes it needs.
unsigned long FPDF_GetMetaText(FPDF_DOCUMENT document, FPDF_BYTESTRING tag, void* buffer, unsigned long buflen);

// Pages.
FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
// Close the page's text page first, and the page before its document.
void FPDF_ClosePage(FPDF_PAGE page);
float FPDF_GetPageWidthF(FPDF_PAGE page);
float FPDF_GetPageHeightF(FPDF_PAGE page);
int FPDFPage_GetRotation(FPDF_PAGE page);
// Zero when the page itself carries no such box, which leaves the inherited case to the caller.
FPDF_BOOL FPDFPage_GetMediaBox(FPDF_PAGE page, float* left, float* bottom, float* right, float* top);
FPDF_BOOL FPDFPage_GetCropBox(FPDF_PAGE page, float* left, float* bottom, float* right, float* top);
// Device y runs downwards and page y upwards, so device (0, 0) is the top left corner of an
// unrotated page.
FPDF_BOOL FPDF_DeviceToPage(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate,
                            int device_x, int device_y, double* page_x, double* page_y);

// Text pages.
FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page);
void FPDFText_ClosePage(FPDF_TEXTPAGE text_page);
// Negative on failure, so check it before using it as a loop limit.
int FPDFText_CountChars(FPDF_TEXTPAGE text_page);
unsigned int FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index);
int FPDFText_IsGenerated(FPDF_TEXTPAGE text_page, int index);
double FPDFText_GetFontSize(FPDF_TEXTPAGE text_page, int index);
float FPDFText_GetCharAngle(FPDF_TEXTPAGE text_page, int index);
FPDF_BOOL FPDFText_GetLooseCharBox(FPDF_TEXTPAGE text_page, int index, FS_RECTF* rect);
FPDF_BOOL FPDFText_GetMatrix(FPDF_TEXTPAGE text_page, int index, FS_MATRIX* matrix);
FPDF_BOOL FPDFText_GetCharOrigin(FPDF_TEXTPAGE text_page, int index, double* x, double* y);

// Bitmaps and rendering.
FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride);
FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                              FPDF_DWORD color);
// The memory belongs to the bitmap and is gone after FPDFBitmap_Destroy.
void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
// Bytes from one row to the next, which can exceed width times pixel size; step rows by this.
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                           int size_x, int size_y, int rotate, int flags);

// Page objects.
int FPDFPage_CountObjects(FPDF_PAGE page);
// Borrowed from the page, so it must not be used after FPDF_ClosePage.
FPDF_PAGEOBJECT FPDFPage_GetObject(FPDF_PAGE page, int index);
int FPDFPageObj_GetType(FPDF_PAGEOBJECT page_object);
FPDF_BOOL FPDFPageObj_GetMatrix(FPDF_PAGEOBJECT page_object, FS_MATRIX* matrix);
int FPDFPath_CountSegments(FPDF_PAGEOBJECT path);
FPDF_PATHSEGMENT FPDFPath_GetPathSegment(FPDF_PAGEOBJECT path, int index);
FPDF_BOOL FPDFPath_GetDrawMode(FPDF_PAGEOBJECT path, int* fillmode, FPDF_BOOL* stroke);
// The point is in the path's own coordinates; the object's matrix still has to be applied.
FPDF_BOOL FPDFPathSegment_GetPoint(FPDF_PATHSEGMENT segment, float* x, float* y);
int FPDFPathSegment_GetType(FPDF_PATHSEGMENT segment);
FPDF_BOOL FPDFPathSegment_GetClose(FPDF_PATHSEGMENT segment);
int FPDFFormObj_CountObjects(FPDF_PAGEOBJECT form_object);
FPDF_PAGEOBJECT FPDFFormObj_GetObject(FPDF_PAGEOBJECT form_object, unsigned long index);
FPDF_BOOL FPDFImageObj_GetImagePixelSize(FPDF_PAGEOBJECT image_object, unsigned int* width,
                                         unsigned int* height);

}  // extern "C"
