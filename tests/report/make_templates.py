#!/usr/bin/python3
"""Writes the customer-template fixtures of the report tests with openpyxl (never through the
project's own layer):

    make_templates.py OUTDIR

form.xlsx    sheets 检验记录 and 说明; labels 产品名称： (B2:D2), 图号： (F2, value G2),
             检验日期：____ (B3), page cell H1; heading row 5, bordered rows 6-15 (A-F),
             sample 外观 in B6, 检验员： in row 17; a picture, a conditional format, a
             validation, a comment, print area A1:H17 and print titles 1:5.
stride2.xlsx items of two rows (A6:A7 merged), bordered rows 6-13, signature row 15.
open.xlsx    detail rows without borders that run to the sheet's end (rows 4-5), a merge
             B4:C4 in the first item, row 4 taller than the rest.
big.xlsx     one bordered item row (6) above 审核： and 30,000 numbers beside the form, so that
             each page's copy of the sheet adds 30,000 cells.
wide.xlsx    items of two rows (A4:A5) with C4:XFD5 merged across the sheet, no borders: every
             item below the first copies that large merged range.
long.xlsx    a detail table of 5,000 empty item rows (A2 numbered, a note in J5002 ends it).
final.xlsx   an English final-inspection sheet: one bordered item row (4) under its heading,
             then its own rows: Remarks: (A5:H5), a note merged over A6:H8, signature cells
             merged in pairs (A9:H9), Date: (A10).
sketch.xlsx  a dimensional-inspection report: bordered item rows 4-13 (A-K) whose columns
             H-K hold one merged sketch note (H4:K13) beside the items, Inspector: in row 15;
             its sheet Lower note the same with the note beside the second item on (H5:K13).
"""
import sys
from pathlib import Path

from openpyxl import Workbook
from openpyxl.comments import Comment
from openpyxl.drawing.image import Image
from openpyxl.formatting.rule import FormulaRule
from openpyxl.styles import Border, Font, PatternFill, Side
from openpyxl.worksheet.datavalidation import DataValidation

THIN = Side(style="thin")
BOX = Border(left=THIN, right=THIN, top=THIN, bottom=THIN)

# a 2 x 2 red PNG
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a73"
    "0000001649444154789c63f8cfc0f09f81e13f03c37f0600fe1f04fc1b5a1f6e00"
    "00000049454e44ae426082")


def form(out):
    wb = Workbook()
    ws = wb.active
    ws.title = "检验记录"
    ws["B2"] = "产品名称："
    ws.merge_cells("B2:D2")
    ws["F2"] = "图号："
    ws["B3"] = "检验日期：____"
    ws["H1"] = "页码"
    for c, t in zip("ABCDEF", ["序号", "项目", "图纸要求", "上限", "下限", "量具"]):
        ws[f"{c}5"] = t
        ws[f"{c}5"].border = BOX
    for r in range(6, 16):
        for c in "ABCDEF":
            ws[f"{c}{r}"].border = BOX
    ws["B6"] = "外观"
    ws["A17"] = "检验员："
    png = out / "dot.png"
    png.write_bytes(PNG)
    img = Image(str(png))
    ws.add_image(img, "H3")
    ws.conditional_formatting.add("C6:C15", FormulaRule(formula=["LEN(C6)>20"], font=Font(bold=True),
                                                        fill=PatternFill("solid", fgColor="FFFF00")))
    dv = DataValidation(type="list", formula1='"合格,不合格"', allow_blank=True)
    ws.add_data_validation(dv)
    dv.add("F6:F15")
    ws["A5"].comment = Comment("序号按气泡号", "QA")
    ws.print_area = "A1:H17"
    ws.print_title_rows = "1:5"
    ws.row_dimensions[6].height = 20
    wb.create_sheet("说明")["A1"] = "本表由检验员填写"
    wb.save(out / "form.xlsx")


def stride2(out):
    wb = Workbook()
    ws = wb.active
    ws.title = "记录"
    for c, t in zip("ABC", ["序号", "图纸要求", "量具"]):
        ws[f"{c}5"] = t
    for r in range(6, 14):
        for c in "ABC":
            ws[f"{c}{r}"].border = BOX
    for r in range(6, 14, 2):
        ws.merge_cells(f"A{r}:A{r + 1}")
    ws["A15"] = "批准："
    wb.save(out / "stride2.xlsx")


def open_ended(out):
    wb = Workbook()
    ws = wb.active
    ws.title = "明细"
    ws["A3"] = "序号"
    ws["B3"] = "图纸要求"
    ws["A4"].font = Font(bold=True)
    ws["B4"].font = Font(italic=True)
    ws.merge_cells("B4:C4")
    ws.row_dimensions[4].height = 24
    ws["A5"] = None
    ws["D5"] = None
    wb.save(out / "open.xlsx")


def big(out):
    wb = Workbook()
    ws = wb.active
    ws.title = "大表"
    for c, t in zip("AB", ["序号", "图纸要求"]):
        ws[f"{c}5"] = t
        ws[f"{c}5"].border = BOX
        ws[f"{c}6"].border = BOX
    ws["A7"] = "审核："
    for r in range(10, 1010):
        for k in range(10, 40):
            ws.cell(r, k, r * k)
    wb.save(out / "big.xlsx")


def wide(out):
    wb = Workbook()
    ws = wb.active
    ws.title = "宽"
    ws["A3"] = "序号"
    ws["B3"] = "图纸要求"
    ws.merge_cells("A4:A5")
    ws.merge_cells("C4:XFD5")
    wb.save(out / "wide.xlsx")


def long_table(out):
    wb = Workbook()
    ws = wb.active
    ws.title = "长表"
    ws["A1"] = "序号"
    ws["B1"] = "图纸要求"
    ws["A2"] = 1
    ws["J5002"] = "备注"
    wb.save(out / "long.xlsx")


def final_inspection(out):
    wb = Workbook()
    ws = wb.active
    ws.title = "Final Inspection"
    ws["A1"] = "FINAL INSPECTION REPORT"
    ws.merge_cells("A1:H1")
    ws["A2"] = "Part Name:"
    ws["E2"] = "Drawing No.:"
    for c, t in zip("ABCDEFGH", ["No.", "Characteristic", "Requirement", "Max", "Min", "Instrument",
                                 "Result", "OK/NG"]):
        ws[f"{c}3"] = t
        ws[f"{c}3"].border = BOX
        ws[f"{c}4"].border = BOX
    ws["A5"] = "Remarks:"
    ws.merge_cells("A5:H5")
    ws["A6"] = "Notes: all dimensions in mm; record measured values to 0.01"
    ws.merge_cells("A6:H8")
    for pair, t in zip(["A9:B9", "C9:D9", "E9:F9", "G9:H9"], ["Inspected by:", None, "Approved by:", None]):
        ws[pair.split(":")[0]] = t
        ws.merge_cells(pair)
    ws["A10"] = "Date:"
    wb.save(out / "final.xlsx")


def sketch_note(out):
    wb = Workbook()
    for ws, top in ((wb.active, 4), (wb.create_sheet(), 5)):
        ws.title = "Dimensional" if top == 4 else "Lower note"
        ws["A1"] = "DIMENSIONAL INSPECTION REPORT"
        for c, t in zip("ABCDEFGH", ["No.", "Characteristic", "Requirement", "Max", "Min", "Instrument",
                                     "Result", "Sketch"]):
            ws[f"{c}3"] = t
            ws[f"{c}3"].border = BOX
        for r in range(4, 14):
            for c in "ABCDEFGHIJK":
                ws[f"{c}{r}"].border = BOX
        ws[f"H{top}"] = "For the sketch and other dimensions, please refer to the drawing"
        ws.merge_cells(f"H{top}:K13")
        ws["A15"] = "Inspector:"
    wb.save(out / "sketch.xlsx")


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    form(out)
    stride2(out)
    open_ended(out)
    big(out)
    wide(out)
    long_table(out)
    final_inspection(out)
    sketch_note(out)


if __name__ == "__main__":
    main()
