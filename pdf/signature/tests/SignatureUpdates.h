// Small documents with one hand-written incremental update shaped like the
// invisible signature revision of the signing facade, and variants of it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "DocFiles.h"

namespace jvo_sig_test {

// The base document:
//   1 catalog, 2 page tree, 3 page 1 (/Contents 4), 4 its content stream,
//   5 the document information dictionary;
// with `form`, also the catalog's /AcroForm 6 << /Fields 7 /SigFlags 3 >>,
// 7 an empty /Fields array and page 1's /Annots 8, an empty array. `pageEntries`:
// more entries of page 1.
struct HandSignedFile {
  explicit HandSignedFile(bool form = false, const std::string& pageEntries = "") : withForm(form) {
    const std::string formEntry = form ? " /AcroForm 6 0 R" : "";
    base.Obj(1, "<< /Type /Catalog /Pages 2 0 R" + formEntry + " >>");
    base.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    base.Obj(3, Page((form ? " /Annots 8 0 R" : "") + pageEntries));
    base.Stream(4, "", "0 0 m 100 100 l S");
    base.Obj(5, "<< /Title (Base) >>");
    if (form) {
      base.Obj(6, "<< /Fields 7 0 R /SigFlags 3 >>");
      base.Obj(7, "[]");
      base.Obj(8, "[]");
    }
    base.Classic(Trailer(form ? 9 : 6));

    // The signature: field and widget 10, signature dictionary 11, invisible
    // appearance 12; a new form 13 with /Fields 14, page 1's new /Annots 15.
    update[10] =
        "<< /FT /Sig /Type /Annot /Subtype /Widget /T (PAdES-BES_1) /V 11 0 R /F 132 /Rect [0 0 0 0] "
        "/AP << /N 12 0 R >> /P 3 0 R >>";
    update[11] =
        "<< /Type /Sig /Filter /Adobe.PPKMS /SubFilter /ETSI.CAdES.detached /ByteRange [0 10 20 30] "
        "/M (D:20240501120000Z) /Contents <" + std::string(64, '0') + "> >>";
    update[12] = Form("<< /ProcSet [/PDF /Text /ImageB /ImageC /ImageI] >>");
    if (form) {
      update[7] = "[10 0 R]";
      update[8] = "[10 0 R]";
    } else {
      update[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm 13 0 R >>";
      update[13] = "<< /Fields 14 0 R /SigFlags 3 >>";
      update[14] = "[10 0 R]";
      update[3] = Page(" /Annots 15 0 R");
      update[15] = "[10 0 R]";
    }
  }

  static std::string Page(const std::string& extra) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R" + extra + " >>";
  }
  // The invisible appearance form with these resources.
  static std::string Form(const std::string& resources) {
    return "<< /Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 0 0] /Matrix [1 0 0 1 0 0] "
           "/Resources " + resources + " /DR << >> /Length 0 >>\nstream\n\nendstream";
  }
  static std::string Trailer(unsigned size) {
    return "/Size " + std::to_string(size) + " /Root 1 0 R /Info 5 0 R";
  }

  // The base file alone.
  std::string Base() const { return base.Bytes(); }
  // The base and the update with its objects (and the freed numbers).
  std::string Signed() const {
    jvo_doc_test::FileBuilder f = base;
    unsigned size = withForm ? 9 : 6;
    for (const auto& object : update) {
      f.Obj(object.first, object.second);
      if (object.first >= size) size = object.first + 1;
    }
    for (unsigned num : freed) f.Row(num, 0, 1, true);
    f.Classic(Trailer(size));
    return f.Bytes();
  }

  bool withForm;
  jvo_doc_test::FileBuilder base;
  std::map<unsigned, std::string> update;
  std::vector<unsigned> freed;
};

}  // namespace jvo_sig_test
