#!/usr/bin/python3
"""Writes the workbook fixtures of the tests into a folder: small XLSX packages written member
by member with Python's zipfile from literal XML (never through the project's own layer), so
that the layer is tested against files it did not make.

    make_xlsx_fixtures.py OUTDIR
"""
import sys
import zipfile
from pathlib import Path

NS = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
CT_MAIN = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"
CT_MACRO = "application/vnd.ms-excel.sheet.macroEnabled.main+xml"
CT_SHEET = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"

# Styles: fonts 0 normal, 1 bold; fills 0 none, 1 gray125, 2 solid yellow, 3 solid theme,
# 4 solid black; borders 0 none, 1 thin all round, 2 bottom only, 3 top only.
STYLES = DECL + f'''<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"/><numFmt numFmtId="165" formatCode="0.00&quot;d&quot;"/></numFmts>
<fonts count="2"><font><sz val="11"/><name val="宋体"/></font><font><b/><sz val="11"/><name val="宋体"/></font></fonts>
<fills count="5"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor indexed="64"/></patternFill></fill>
<fill><patternFill patternType="solid"><fgColor theme="4"/><bgColor indexed="64"/></patternFill></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FF000000"/><bgColor indexed="64"/></patternFill></fill></fills>
<borders count="4"><border><left/><right/><top/><bottom/><diagonal/></border>
<border><left style="thin"><color auto="1"/></left><right style="thin"><color auto="1"/></right><top style="thin"><color auto="1"/></top><bottom style="thin"><color auto="1"/></bottom><diagonal/></border>
<border><left/><right/><top/><bottom style="thin"><color auto="1"/></bottom><diagonal/></border>
<border><left/><right/><top style="medium"><color auto="1"/></top><bottom/><diagonal/></border></borders>
<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>
<cellXfs count="11">
<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>
<xf numFmtId="0" fontId="1" fillId="2" borderId="1" xfId="0" applyFont="1" applyFill="1" applyBorder="1" applyAlignment="1"><alignment horizontal="center" vertical="center"/></xf>
<xf numFmtId="0" fontId="0" fillId="0" borderId="1" xfId="0" applyBorder="1"/>
<xf numFmtId="0" fontId="0" fillId="0" borderId="2" xfId="0" applyBorder="1"/>
<xf numFmtId="31" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>
<xf numFmtId="20" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>
<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>
<xf numFmtId="0" fontId="0" fillId="3" borderId="3" xfId="0" applyFill="1" applyBorder="1"/>
<xf numFmtId="0" fontId="0" fillId="4" borderId="0" xfId="0" applyFill="1"/>
<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>
<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>
</cellXfs>
<cellStyles count="1"><cellStyle name="常规" xfId="0" builtinId="0"/></cellStyles>
<dxfs count="1"><dxf><font><color rgb="FFFF0000"/></font></dxf></dxfs>
</styleSheet>'''


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def sheet_xml(rows, merges=(), cols="", extra_before="", extra_after="", dim=None, fmt=""):
    """rows: list of literal <row> XML texts."""
    body = DECL + f'<worksheet {NS}>'
    body += extra_before
    if dim:
        body += f'<dimension ref="{dim}"/>'
    body += '<sheetViews><sheetView workbookViewId="0"/></sheetViews>'
    body += fmt or '<sheetFormatPr defaultRowHeight="15"/>'
    if cols:
        body += f"<cols>{cols}</cols>"
    body += "<sheetData>" + "".join(rows) + "</sheetData>"
    if merges:
        body += f'<mergeCells count="{len(merges)}">' + "".join(f'<mergeCell ref="{m}"/>' for m in merges) + "</mergeCells>"
    body += extra_after
    body += "</worksheet>"
    return body


def package(path, sheets, shared=None, extra=(), date1904=False, macro=False, calc_chain=False,
            sheet_rels=None, overrides=(), defaults=()):
    """sheets: list of (name, xml). extra: list of (member name, bytes or text)."""
    sheet_rels = sheet_rels or {}
    ct = DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    ct += '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    ct += '<Default Extension="xml" ContentType="application/xml"/>'
    for ext, typ in defaults:
        ct += f'<Default Extension="{ext}" ContentType="{typ}"/>'
    ct += f'<Override PartName="/xl/workbook.xml" ContentType="{CT_MACRO if macro else CT_MAIN}"/>'
    for i, _ in enumerate(sheets, 1):
        ct += f'<Override PartName="/xl/worksheets/sheet{i}.xml" ContentType="{CT_SHEET}"/>'
    ct += ('<Override PartName="/xl/styles.xml" '
           'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>')
    if shared is not None:
        ct += ('<Override PartName="/xl/sharedStrings.xml" '
               'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>')
    if calc_chain:
        ct += ('<Override PartName="/xl/calcChain.xml" '
               'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>')
    for part, typ in overrides:
        ct += f'<Override PartName="{part}" ContentType="{typ}"/>'
    ct += "</Types>"
    rels = DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    rels += f'<Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>'
    wb = DECL + f'<workbook {NS}>'
    wb += '<workbookPr date1904="1"/>' if date1904 else "<workbookPr/>"
    wb += '<bookViews><workbookView/></bookViews><sheets>'
    for i, (name, _) in enumerate(sheets, 1):
        wb += f'<sheet name="{esc(name)}" sheetId="{i}" r:id="rId{i}"/>'
    wb += '</sheets><calcPr calcId="191029"/></workbook>'
    wrels = DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    for i, _ in enumerate(sheets, 1):
        wrels += f'<Relationship Id="rId{i}" Type="{REL}worksheet" Target="worksheets/sheet{i}.xml"/>'
    n = len(sheets)
    wrels += f'<Relationship Id="rId{n + 1}" Type="{REL}styles" Target="styles.xml"/>'
    if shared is not None:
        wrels += f'<Relationship Id="rId{n + 2}" Type="{REL}sharedStrings" Target="sharedStrings.xml"/>'
    if calc_chain:
        wrels += f'<Relationship Id="rId{n + 3}" Type="{REL}calcChain" Target="calcChain.xml"/>'
    if macro:
        wrels += ('<Relationship Id="rId9" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject" '
                  'Target="vbaProject.bin"/>')
    wrels += "</Relationships>"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", ct)
        z.writestr("_rels/.rels", rels)
        z.writestr("xl/workbook.xml", wb)
        z.writestr("xl/_rels/workbook.xml.rels", wrels)
        z.writestr("xl/styles.xml", STYLES)
        if shared is not None:
            sst = DECL + f'<sst {NS} count="{len(shared)}" uniqueCount="{len(shared)}">' + "".join(shared) + "</sst>"
            z.writestr("xl/sharedStrings.xml", sst)
        for i, (_, xml) in enumerate(sheets, 1):
            z.writestr(f"xl/worksheets/sheet{i}.xml", xml)
            if i in sheet_rels:
                z.writestr(f"xl/worksheets/_rels/sheet{i}.xml.rels", sheet_rels[i])
        if calc_chain:
            z.writestr("xl/calcChain.xml", DECL + f'<calcChain {NS}><c r="B5" i="1"/><c r="B6"/><c r="B7"/></calcChain>')
        for name, data in extra:
            z.writestr(name, data)


def si(t):
    return f"<si><t>{esc(t)}</t></si>"


def c(ref, s=None, t=None, v=None, inner=""):
    a = f' r="{ref}"' if ref else ""
    if s is not None:
        a += f' s="{s}"'
    if t is not None:
        a += f' t="{t}"'
    body = inner + (f"<v>{v}</v>" if v is not None else "")
    return f"<c{a}>{body}</c>" if body else f"<c{a}/>"


def row(r, cells, attrs=""):
    ra = f' r="{r}"' if r else ""
    return f"<row{ra}{attrs}>" + "".join(cells) + "</row>"


def basic(out):
    """Reading traps: merged header, phonetic runs, cells without r, shared formulas, dates and times,
    inline strings with escapes, styles of new cells from their row and column, a calculation chain."""
    shared = [
        si("标题"),
        '<si><r><t>漢字</t></r><rPh sb="0" eb="2"><t>かんじ</t></rPh><phoneticPr fontId="1"/></si>',
        si("  两边有空格  "),
        si("序号"),
        '<si><t xml:space="preserve">   </t></si>',
    ]
    rows = [
        row(1, [c("A1", 1, "s", 0), c("B1", 1), c("C1", 1)], ' spans="1:3"'),
        row(2, [c("A2", 1), c("B2", 1), c("C2", 1)], ' spans="1:3"'),
        # cells without r: A3, B3, C3
        row(3, [c(None, None, "s", 1), c(None, None, "s", 2), c(None, 2, None, 7), c(None, None, "s", 4)]),
        # a row without r follows row 3
        row(None, [c("A4", None, None, "0.1"), c("B4", None, "b", 1), c("C4", None, "e", "#N/A"),
                   c("D4", None, "inlineStr", None, "<is><t>a_x000D_b_x005F_x0041_</t></is>")]),
        row(5, [c("A5", None, None, 3), c("B5", None, None, 6, '<f t="shared" ref="B5:B7" si="0">A5*2</f>')]),
        row(6, [c("A6", None, None, 4), c("B6", None, None, 8, '<f t="shared" si="0"/>')]),
        row(7, [c("A7", None, None, 5), c("B7", None, None, 10, '<f t="shared" si="0"/>'),
                c("C7", None, None, 2, "<f>SUM($A$5:A6)</f>")]),
        row(8, [c("A8", 4, None, 45356), c("B8", 5, None, "0.5"), c("C8", 6, None, "45356.75"),
                c("D8", 10, None, "1.5")]),
        row(9, [c("A9", 7, "s", 3), c("B9", 8), c("C9", 3)], ' s="2" customFormat="1" ht="30" customHeight="1"'),
        row(10, [c("E10", None, "str", "x", "<f>\"x\"</f>")], ' hidden="1"'),
        row(12, [c("B12", 3), c("C12", 3)]),
    ]
    cols = ('<col min="1" max="1" width="10" customWidth="1"/><col min="2" max="3" width="20" customWidth="1"/>'
            '<col min="4" max="4" width="5" hidden="1" customWidth="1"/><col min="5" max="6" width="9" style="3"/>')
    xml = sheet_xml(rows, ["A1:C2", "C12:D13"], cols=cols, dim="A1:E12")
    second = sheet_xml([row(1, [c("A1", None, "s", 3)])])
    package(out / "basic.xlsx", [("表一", xml), ("第二", second)], shared=shared, calc_chain=True)


def date1904(out):
    rows = [row(1, [c("A1", 9, None, 0), c("B1", 9, None, 1), c("C1", 9, None, "1.25")])]
    package(out / "date1904.xlsx", [("日期", sheet_xml(rows))], date1904=True)
    rows = [row(1, [c("A1", 9, None, 1), c("B1", 9, None, 59), c("C1", 9, None, 61), c("D1", 9, None, "-1")])]
    package(out / "date1900.xlsx", [("日期", sheet_xml(rows))])


def objects_tail():
    """Conditional formats, validations, page margins, the drawing, the VML drawing and a check box."""
    return ('<conditionalFormatting sqref="B1:B10"><cfRule type="cellIs" dxfId="0" priority="1" operator="greaterThan">'
             '<formula>6</formula></cfRule></conditionalFormatting>'
             '<dataValidations count="1"><dataValidation type="list" allowBlank="1" showInputMessage="1" '
             'showErrorMessage="1" sqref="C1:C10"><formula1>"OK,NG"</formula1></dataValidation></dataValidations>'
             '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
             '<drawing r:id="rId1"/><legacyDrawing r:id="rId2"/>'
             '<mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">'
             '<mc:Choice Requires="x14"><controls><mc:AlternateContent><mc:Choice Requires="x14">'
             '<control shapeId="1025" r:id="rId3" name="Check Box 1"><controlPr defaultSize="0" autoPict="0">'
             '<anchor moveWithCells="1"><from><xdr:col xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing">3</xdr:col>'
             '<xdr:colOff xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing">0</xdr:colOff>'
             '<xdr:row xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing">1</xdr:row>'
             '<xdr:rowOff xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing">0</xdr:rowOff></from>'
             '<to><xdr:col xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing">4</xdr:col>'
             '<xdr:colOff xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing">0</xdr:colOff>'
             '<xdr:row xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing">2</xdr:row>'
             '<xdr:rowOff xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing">0</xdr:rowOff></to>'
             '</anchor></controlPr></control></mc:Choice></mc:AlternateContent></controls></mc:Choice></mc:AlternateContent>')


def with_objects(out):
    """A picture, three text boxes and a group of two shapes, conditional formats, validations and
    a check box (form control with its VML shape)."""
    rows = [row(1, [c("A1", None, "inlineStr", None, "<is><t>检验项目</t></is>"), c("B1", None, None, 5)]),
            row(2, [c("A2", 2), c("B2", None, None, 7)])]
    after = objects_tail()
    xml = sheet_xml(rows, extra_after=after, dim="A1:B2")
    objects_package(out / "objects.xlsx", xml)


XDR = 'xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'


def anchor(r0, body):
    return (f'<xdr:twoCellAnchor><xdr:from><xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>{r0}</xdr:row>'
            f'<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>6</xdr:col><xdr:colOff>0</xdr:colOff>'
            f'<xdr:row>{r0 + 2}</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>{body}<xdr:clientData/></xdr:twoCellAnchor>')


def shape(i, text):
    return (f'<xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="{i}" name="文本框 {i}"/><xdr:cNvSpPr txBox="1"/>'
            f'</xdr:nvSpPr><xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="900000" cy="300000"/></a:xfrm>'
            f'<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr><xdr:txBody><a:bodyPr/><a:lstStyle/>'
            f'<a:p><a:r><a:rPr lang="zh-CN"/><a:t>{text}</a:t></a:r></a:p></xdr:txBody></xdr:sp>')


PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")


def objects_package(path, sheet, name="检验表", macro=False):
    pic = ('<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="图片 1"/><xdr:cNvPicPr><a:picLocks noChangeAspect="1"/>'
           '</xdr:cNvPicPr></xdr:nvPicPr><xdr:blipFill><a:blip r:embed="rId1"/><a:stretch><a:fillRect/></a:stretch>'
           '</xdr:blipFill><xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="300000" cy="300000"/></a:xfrm>'
           '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>')
    group = ('<xdr:grpSp><xdr:nvGrpSpPr><xdr:cNvPr id="9" name="组合 9"/><xdr:cNvGrpSpPr/></xdr:nvGrpSpPr>'
             '<xdr:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1" cy="1"/><a:chOff x="0" y="0"/>'
             '<a:chExt cx="1" cy="1"/></a:xfrm></xdr:grpSpPr>' + shape(10, "甲") + shape(11, "乙") + '</xdr:grpSp>')
    drawing = (DECL + f'<xdr:wsDr {XDR}>' + anchor(0, pic) + anchor(3, shape(3, "说明一")) + anchor(6, shape(4, "说明二"))
               + anchor(9, shape(5, "说明三")) + anchor(12, group) + '</xdr:wsDr>')
    drels = (DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             f'<Relationship Id="rId1" Type="{REL}image" Target="../media/image1.png"/></Relationships>')
    vml = ('<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" '
           'xmlns:x="urn:schemas-microsoft-com:office:excel"><o:shapelayout v:ext="edit"><o:idmap v:ext="edit" data="1"/>'
           '</o:shapelayout><v:shapetype id="_x0000_t201" coordsize="21600,21600" o:spt="201" path="m,l,21600r21600,l21600,xe">'
           '</v:shapetype><v:shape id="_x0000_s1025" type="#_x0000_t201" style="position:absolute;width:60pt;height:15pt" '
           'filled="f" stroked="f"><v:textbox><div>合格</div></v:textbox><x:ClientData ObjectType="Checkbox">'
           '<x:Anchor>3, 0, 1, 0, 4, 0, 2, 0</x:Anchor><x:AutoFill>False</x:AutoFill></x:ClientData></v:shape></xml>')
    ctrl = DECL + '<formControlPr xmlns="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main" objectType="CheckBox" lockText="1"/>'
    srels = (DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             f'<Relationship Id="rId1" Type="{REL}drawing" Target="../drawings/drawing1.xml"/>'
             f'<Relationship Id="rId2" Type="{REL}vmlDrawing" Target="../drawings/vmlDrawing1.vml"/>'
             f'<Relationship Id="rId3" Type="{REL}ctrlProp" Target="../ctrlProps/ctrlProp1.xml"/></Relationships>')
    extra = [("xl/drawings/drawing1.xml", drawing), ("xl/drawings/_rels/drawing1.xml.rels", drels),
             ("xl/media/image1.png", PNG), ("xl/drawings/vmlDrawing1.vml", vml), ("xl/ctrlProps/ctrlProp1.xml", ctrl)]
    overrides = [("/xl/drawings/drawing1.xml", "application/vnd.openxmlformats-officedocument.drawing+xml"),
                 ("/xl/ctrlProps/ctrlProp1.xml", "application/vnd.ms-excel.controlproperties+xml")]
    defaults = [("png", "image/png"), ("vml", "application/vnd.openxmlformats-officedocument.vmlDrawing")]
    if macro:
        extra.append(("xl/vbaProject.bin", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 504))
        defaults.append(("bin", "application/vnd.ms-office.vbaProject"))
    package(path, [(name, sheet)], extra=extra, sheet_rels={1: srels}, overrides=overrides, defaults=defaults,
            macro=macro)


def macro(out):
    rows = [row(1, [c("A1", None, "inlineStr", None, "<is><t>宏</t></is>")])]
    package(out / "macro.xlsm", [("表", sheet_xml(rows))], macro=True,
            extra=[("xl/vbaProject.bin", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 504)],
            defaults=[("bin", "application/vnd.ms-office.vbaProject")])


def empty(out):
    package(out / "empty.xlsx", [("空", sheet_xml([]))])


def bad(out):
    (out / "not_zip.xlsx").write_bytes(b"hello, this is no workbook")
    with zipfile.ZipFile(out / "no_workbook.xlsx", "w") as z:
        z.writestr("readme.txt", "nothing")
    with zipfile.ZipFile(out / "evil_name.xlsx", "w") as z:
        z.writestr("../evil.txt", "x")
    with zipfile.ZipFile(out / "dup_name.xlsx", "w") as z:
        z.writestr("a.xml", "x")
        z.writestr("A.xml", "y")
    # as many members as a package may hold, and one more
    for name, n in (("members_at.xlsx", 20000), ("members_over.xlsx", 20001)):
        with zipfile.ZipFile(out / name, "w") as z:
            for i in range(n):
                z.writestr(f"m/{i}", "")
    with zipfile.ZipFile(out / "bomb.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("big.bin", b"\0" * (257 << 20))


def xml_cost(data):
    """The reader's estimate of the memory a part's parsed form takes (bytes): 64 bytes for each
    '<' not before '/' and each '>' not before '<', 40 for each '=', and the bytes themselves."""
    nodes = data.count(b"<") - data.count(b"</") - data.endswith(b"<")
    nodes += data.count(b">") - data.count(b"><") - data.endswith(b">")
    return nodes * 64 + data.count(b"=") * 40 + len(data)


def xml_at_limit(path, one, over):
    """A workbook whose parts' estimated parsed size is the reader's limit (256 MiB) plus `over`:
    empty elements (68 bytes each) and the letters of one text (1 each) fill it up."""
    limit = 256 << 20

    def write(k, r):
        one(path.name, [row(1, [c("A1", None, None, 1)])], shared=["<x/>" * k + si("a" * r)])
        with zipfile.ZipFile(path) as z:
            return sum(xml_cost(z.read(n)) for n in z.namelist())

    base = write(0, 1)
    k, r = divmod(limit + over - base, 68)
    assert write(k, r + 1) == limit + over


def limits(out):
    """Small files that ask the reader for more than a workbook may hold, one limit each, a damaged
    workbook whose two sheet entries name one worksheet, and a whole column merged (within limits)."""
    def one(name, rows, merges=(), shared=None):
        package(out / name, [("表", sheet_xml(rows, merges))], shared=shared)

    wide = "<c/>" * 16384
    one("limits_cells.xlsx", [f"<row>{wide}</row>"] * 30 + ["<row>" + "<c/>" * (500001 - 30 * 16384) + "</row>"])
    one("limits_strings.xlsx", [row(1, [c("A1", None, "s", 0)])], shared=["<si/>"] * 500001)
    # one long shared string in many cells: each cell holds a copy of its text (64 MiB in all
    # with the table's own), and one cell more holds one letter
    long_text = [row(r, [c(f"A{r}", None, "s", 0)]) for r in range(1, 2048)]
    one("limits_text.xlsx", long_text + [row(2048, [c("A2048", None, "inlineStr", None, "<is><t>a</t></is>")])],
        shared=[si("a" * 32768)])
    # the dependents of a shared formula each hold the master's formula moved to their cell
    master = "+".join(f"C{k}" for k in range(1, 2000))
    deps = [row(r, [c(f"B{r}", None, None, None, '<f t="shared" si="0"/>')]) for r in range(3, 9003)]
    first = row(2, [c("B2", None, None, None, f'<f t="shared" ref="B2:B9002" si="0">{master}</f>')])
    one("limits_formula.xlsx", [first] + deps)
    one("limits_merges.xlsx", [row(1, [c("A1", None, None, 1)])], [f"A{r}:B{r}" for r in range(1, 20002)])
    blocks = [f"A{128 * i + 1}:DX{128 * i + 128}" for i in range(61)]  # 16384 cells each
    one("limits_covered.xlsx", [row(1, [c("A1", None, None, 1)])], blocks + ["A7809:A8385"])
    one("limits_large.xlsx", [row(1, [c("A1", None, None, 1)])], [f"A{i + 1}:A{i + 20000}" for i in range(33)])
    one("limits_area.xlsx", [row(1, [c("A1", None, None, 1)]), row(909091, [c("K909091", None, None, 1)])])
    # the parsed form of a part is estimated before parsing: 4.2 million empty elements
    one("limits_xml.xlsx", [row(1, [c("A1", None, None, 1)])], shared=["<x/>" * 4200000])
    package(out / "limits_sheets.xlsx", [(f"表{i}", sheet_xml([])) for i in range(1001)])
    # each limit exactly: these open
    one("at_cells.xlsx", [f"<row>{wide}</row>"] * 30 + ["<row>" + "<c/>" * (500000 - 30 * 16384) + "</row>"])
    one("at_strings.xlsx", [row(1, [c("A1", None, "s", 0)])], shared=["<si/>"] * 500000)
    one("at_text.xlsx", long_text, shared=[si("a" * 32768)])
    one("at_merges.xlsx", [row(1, [c("A1", None, None, 1)])], [f"A{r}:B{r}" for r in range(1, 20001)])
    one("at_covered.xlsx", [row(1, [c("A1", None, None, 1)])], blocks + ["A7809:X7832"])
    one("at_large.xlsx", [row(1, [c("A1", None, None, 1)])], [f"A{i + 1}:A{i + 20000}" for i in range(32)])
    one("at_area.xlsx", [row(1, [c("A1", None, None, 1)]), row(10000, [c("ALL10000", None, None, 1)])])
    xml_at_limit(out / "at_xml.xlsx", one, 0)
    xml_at_limit(out / "limits_xml_one.xlsx", one, 1)
    package(out / "at_sheets.xlsx", [(f"表{i}", sheet_xml([])) for i in range(1000)])
    package(out / "twice.xlsx", [("表", sheet_xml([row(1, [c("A1", None, None, 1)])]))])
    with zipfile.ZipFile(out / "twice.xlsx") as z:
        members = [(n, z.read(n)) for n in z.namelist()]
    with zipfile.ZipFile(out / "twice.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in members:
            if n == "xl/workbook.xml":
                data = data.replace(b"</sheets>", '<sheet name="又一张" sheetId="2" r:id="rId1"/></sheets>'.encode())
            z.writestr(n, data)
    # column B merged from row 2 to the sheet's last row, thin borders all round, values below
    rows = [row(1, [t("A1", "列"), t("B1", "合并")]), row(2, [c("A2", None, None, 1), c("B2", 2, None, 5)]),
            row(700000, [c("A700000", None, None, 7), c("B700000", None, None, 9)])]
    one("whole_column.xlsx", rows, ["B2:B1048576", "C1:D1"])


def bench(out):
    """5,000 rows of 30 cells with 500 merged ranges, for the benchmarks."""
    shared = [si(f"文字{i}") for i in range(1000)]
    rows = []
    for r in range(1, 5001):
        cells = []
        for k in range(1, 31):
            ref = f"{col(k)}{r}"
            if k % 3 == 0:
                cells.append(c(ref, 2, "s", (r * k) % 1000))
            elif k % 3 == 1:
                cells.append(c(ref, 2, None, r * k))
            else:
                cells.append(c(ref, 3, None, f"{r}.{k}"))
        rows.append(row(r, cells, ' spans="1:30"'))
    merges = [f"A{10 * i + 1}:B{10 * i + 2}" for i in range(500)]
    package(out / "bench.xlsx", [("大表", sheet_xml(rows, merges, dim="A1:AD5000"))], shared=shared)
    # a template-like sheet: form 1 at the top, then 3,000 more rows of 30 cells and 400 merges in all
    cells, fmerges, border = form1_cells()
    for r in range(18, 3121):
        for k in range(1, 31):
            cells[f"{col(k)}{r}"] = r * k if k % 2 else f"文字{r % 50}"
    more = [f"I{8 * i + 20}:J{8 * i + 21}" for i in range(400 - len(fmerges))]
    package(out / "bench_template.xlsx", [("大模板", sheet_xml(grid_rows(cells, border), fmerges + more))])


def col(k):
    s = ""
    while k:
        k, rem = divmod(k - 1, 26)
        s = chr(65 + rem) + s
    return s


def t(ref, text, s=None):
    """An inline-string cell."""
    return c(ref, s, "inlineStr", None, f"<is><t>{esc(text)}</t></is>")


def grid_rows(cells, bordered=(), style_b=2, nrows=None):
    """cells: {ref: value}; bordered: (first_row, last_row, first_col, last_col) ranges that get thin
    borders all round. Values: str (inline text), int/float (number), None (styled empty cell)."""
    allrefs = dict(cells)
    for (r0, r1, c0, c1) in bordered:
        for r in range(r0, r1 + 1):
            for k in range(c0, c1 + 1):
                allrefs.setdefault(f"{col(k)}{r}", None)
    byrow = {}
    for ref, v in allrefs.items():
        letters = "".join(ch for ch in ref if ch.isalpha())
        rnum = int(ref[len(letters):])
        byrow.setdefault(rnum, []).append((colnum(letters), ref, v))
    rows = []
    for rnum in sorted(byrow):
        out = []
        for k, ref, v in sorted(byrow[rnum]):
            inside = any(r0 <= rnum <= r1 and c0 <= k <= c1 for (r0, r1, c0, c1) in bordered)
            st = style_b if inside else None
            if v is None:
                out.append(c(ref, st if st is not None else 0))
            elif isinstance(v, str):
                out.append(t(ref, v, st))
            else:
                out.append(c(ref, st, None, v))
        rows.append(row(rnum, out))
    return rows


def colnum(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n


def form1_cells(base=0):
    """The incoming-inspection form: title, labels, a two-row header, ten numbered items with four samples."""
    r = lambda n: n + base
    cells = {f"A{r(1)}": "进货检验报告",
             f"A{r(2)}": "零件名称：", f"D{r(2)}": "图号：", f"F{r(2)}": "客户：",
             f"A{r(3)}": "材料：", f"D{r(3)}": "批次号：", f"F{r(3)}": "检验日期：",
             f"A{r(4)}": "供应商：", f"D{r(4)}": "检验员：",
             f"A{r(5)}": "序号", f"B{r(5)}": "检验项目", f"C{r(5)}": "图纸尺寸", f"D{r(5)}": "检验标准",
             f"D{r(6)}": "上限", f"E{r(6)}": "下限", f"F{r(5)}": "量具", f"G{r(5)}": "实测结果", f"H{r(5)}": "备注",
             f"B{r(7)}": "外观", f"B{r(8)}": "包装", f"B{r(9)}": "后桥总长 1400±2", f"B{r(10)}": "2件/托",
             f"A{r(17)}": "审核：", f"E{r(17)}": "批准："}
    for i in range(10):
        cells[f"A{r(7 + i)}"] = i + 1
    merges = [f"A{r(1)}:H{r(1)}", f"B{r(2)}:C{r(2)}", f"G{r(2)}:H{r(2)}", f"B{r(3)}:C{r(3)}", f"F{r(3)}:H{r(3)}",
              f"B{r(4)}:C{r(4)}", f"A{r(5)}:A{r(6)}", f"B{r(5)}:B{r(6)}", f"C{r(5)}:C{r(6)}", f"D{r(5)}:E{r(5)}",
              f"F{r(5)}:F{r(6)}", f"G{r(5)}:G{r(6)}", f"H{r(5)}:H{r(6)}"]
    return cells, merges, [(r(2), r(16), 1, 8)]


FORM1_GUESS = {"header": {"零件名称": "B2", "图号": "E2", "客户": "G2", "材料": "B3", "批次/工单号": "E3", "检验日期": "F3",
                          "供应商": "B4", "检验员": "E4"},
               "detail_row": 7, "detail": {"no": "A", "category": "B", "raw": "C", "usl": "D", "lsl": "E", "gauge": "F"},
               "rows_per_page": None, "blocks": []}


def guess(name, sheet, **kw):
    g = {"name": name, "sheet": sheet, "header": {}, "detail_row": 0, "detail": {}, "rows_per_page": None, "blocks": []}
    g.update(kw)
    return g


def forms(out):
    """Customer forms for the mapping guess, each with the mapping a person would write beside it."""
    import json

    def save(stem, sheet, cells, merges, bordered, expect, tail="", rels=None):
        xml = sheet_xml(grid_rows(cells, bordered), merges, extra_after=tail)
        if rels:
            objects_package(out / f"{stem}.xlsx", xml, name=sheet)
        else:
            package(out / f"{stem}.xlsx", [(sheet, xml)])
        (out / f"{stem}.mapping.json").write_text(json.dumps(expect, ensure_ascii=False, indent=2), encoding="utf-8")

    cells, merges, border = form1_cells()
    save("form1", "进货检验", cells, merges, border, dict(guess("form1", "进货检验"), **FORM1_GUESS))
    # the same form printed twice on one sheet, the second copy 130 rows lower
    c2, m2, b2 = form1_cells(130)
    save("form2", "两份", {**cells, **c2}, merges + m2, border + b2,
         dict(guess("form2", "两份"), **dict(FORM1_GUESS, blocks=[130])))
    # a wide item header over a numbered column
    cells3 = {"A1": "产品名称：", "B3": "检验项目", "D3": "技术要求", "E3": "检验方法", "F3": "判定"}
    for i in range(5):
        cells3[f"B{4 + i}"] = i + 1
    save("form3", "检验记录", cells3, ["B1:C1", "B3:C3"], [],
         guess("form3", "检验记录", header={"零件名称": "B1"}, detail_row=4,
               detail={"category": "C", "raw": "D", "gauge": "E", "no": "B"}))
    # no borders, a verdict column printed on every row down to the end
    cells4 = {"A1": "序号", "B1": "图纸尺寸", "C1": "上限", "D1": "下限", "E1": "判定"}
    for i in range(10):
        cells4[f"A{2 + i}"] = i + 1
        cells4[f"E{2 + i}"] = "□OK □NG"
    save("form4", "无框", cells4, [], [],
         guess("form4", "无框", detail_row=2, detail={"no": "A", "raw": "B", "usl": "C", "lsl": "D"}))
    # two rows per item
    cells5 = {"A1": "检验报告", "A5": "序号", "B5": "检验项目", "C5": "图纸尺寸", "D5": "量具", "B7": "外观", "B10": "包装",
              "A14": "编制："}
    merges5 = []
    for i in range(4):
        cells5[f"A{6 + 2 * i}"] = i + 1
        merges5.append(f"A{6 + 2 * i}:A{7 + 2 * i}")
    save("form5", "两行一项", cells5, merges5, [(5, 13, 1, 4)],
         guess("form5", "两行一项", detail_row=6, detail={"no": "A", "category": "B", "raw": "C", "gauge": "D"}))
    # form 1 with a picture, text boxes, conditional formats, validations and a check box
    save("form6", "进货检验", cells, merges, border, dict(guess("form6", "进货检验"), **FORM1_GUESS),
         tail=objects_tail(), rels=True)
    # one item per column: no detail header row
    cells7 = {"A1": "首巡检记录表", "A2": "产品名称：", "A3": "检验项目", "B3": "首检", "C3": "巡检1", "D3": "巡检2",
              "A4": "尺寸", "A5": "外观", "A6": "日期："}
    save("form7", "首巡检", cells7, [], [(3, 6, 1, 4)], guess("form7", "首巡检", header={"零件名称": "B2"}))
    # a heading of cells each merged over two rows, printed a second time 40 rows lower
    cells8, merges8 = {}, []
    for base in (0, 40):
        for k, t in enumerate(["序号", "检验项目", "图纸尺寸", "量具"], start=1):
            cells8[f"{col(k)}{5 + base}"] = t
            merges8.append(f"{col(k)}{5 + base}:{col(k)}{6 + base}")
        for i in range(8):
            cells8[f"A{7 + base + i}"] = i + 1
    save("form8", "两份两行表头", cells8, merges8, [(5, 14, 1, 4), (45, 54, 1, 4)],
         guess("form8", "两份两行表头", detail_row=7, detail={"no": "A", "category": "B", "raw": "C", "gauge": "D"},
               blocks=[40]))


def endings(out):
    """Detail tables that end in different ways after six items (detail row 6; no A, raw C, usl D,
    lsl E, gauge F mapped; B, G to J left out), one sheet each."""
    head = {"A5": "序号", "B5": "检验项目", "C5": "图纸尺寸", "D5": "上限", "E5": "下限", "F5": "量具",
            "G5": "实测1", "H5": "实测2", "I5": "实测3", "J5": "判定"}

    def items(**more):
        cells = dict(head)
        for i in range(6):
            cells[f"A{6 + i}"] = i + 1
        cells.update(more)
        return cells

    framed = [(5, 15, 1, 10)]
    sheets = [
        # a note across the whole table
        ("通栏说明", sheet_xml(grid_rows(items(A12="以上各项按图纸逐项检验"), framed), ["A12:J12"])),
        # a stamp field over half the table, holding one mapped column
        ("盖章栏", sheet_xml(grid_rows(items(F12="质量部"), framed), ["F12:J12"])),
        # a label inside the table's columns
        ("标签", sheet_xml(grid_rows(items(D12="送检单位："), framed))),
        # a footer word
        ("审核", sheet_xml(grid_rows(items(E12="审核"), framed))),
        # no borders: a bare number beyond the mapped columns ends the items...
        ("页码", sheet_xml(grid_rows(items(H12=2024)))),
        # ...a number in a mapped column does not
        ("续号", sheet_xml(grid_rows(items(A12=7)))),
    ]
    package(out / "endings.xlsx", sheets)


def labels(out):
    """One label a row, for the search of the value cell beside it (the sheet is ten columns wide)."""
    cells = {"A3": "零件名称", "A4": "零件名称", "A5": "零件名称", "B5": "：", "A6": "零件名称", "B6": "：",
             "A8": "零件名称", "A10": "零件名称", "A11": "产品名称：", "A12": "产品名称：", "D12": "检验日期：____",
             "A13": "产品名称：", "B13": "值", "A14": "零件名称", "B14": "　 ", "A15": "零件名称",
             "A16": "产品名称：", "A17": "产品名称：", "B17": "值", "J19": "零件名称"}
    for k in range(2, 10):
        cells[f"{col(k)}15"] = "：" if k % 2 else "*"
    merges = ["A4:B4", "B6:D6", "B7:B8", "A11:B11", "A12:C12", "A16:J16", "A17:A18"]
    xml = sheet_xml(grid_rows(cells, [(10, 10, 1, 1), (11, 11, 1, 2)]), merges)
    package(out / "labels.xlsx", [("标签", xml)])


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    if sys.argv[2:] == ["--bench"]:
        bench(out)
        return
    for make in (basic, date1904, with_objects, macro, empty, bad, forms, endings, labels, limits):
        make(out)
    # form 6 whose drawing's relationships are cut off: opening never reads them, copying does
    with zipfile.ZipFile(out / "form6.xlsx") as z:
        members = [(n, z.read(n)) for n in z.namelist()]
    with zipfile.ZipFile(out / "form6_cut.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in members:
            z.writestr(n, data[:40] if n == "xl/drawings/_rels/drawing1.xml.rels" else data)
    # the objects fixture as a macro workbook too
    objects_package(out / "objects.xlsm", (out / "objects.xlsx").exists() and zipfile.ZipFile(out / "objects.xlsx").read(
        "xl/worksheets/sheet1.xml").decode(), macro=True)


if __name__ == "__main__":
    main()
