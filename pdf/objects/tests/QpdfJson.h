// Values of PDF files as qpdf shows them (JSON version 2), compared with the object model.
#pragma once

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "jvo/pdf/PDFObj.h"

namespace jvo_pdf_test {

// The object table of `qpdf --json=2 --json-key=qpdf <extra> <pdf>`: "obj:N G R" -> entry.
Json::Value QpdfObjects(const std::string& pdf, const std::vector<std::string>& extra = {});

// The bytes of a string as qpdf shows it: "b:" hexadecimal digits, or "u:" text, which qpdf shows
// for bytes that read as text and stores as PDFDocEncoding where every character has a code there
// (the undefined 0x9F shows as U+FFFD), else as UTF-16BE after a byte order mark.
std::vector<unsigned char> QpdfStringBytes(const Json::Value& value);

// A new value built from qpdf's form of it (a value, not an object entry).
JVOPDFCoreLib::PDFObj* FromQpdfJson(const Json::Value& value);

// Adds a test failure, naming `where`, for every difference between obj and qpdf's value.
// Streams are compared by their dictionaries.
void ExpectSameAsQpdf(JVOPDFCoreLib::PDFObj* obj, const Json::Value& value, const std::string& where);

std::vector<unsigned char> Base64Bytes(const std::string& text);

// A CIDFont's /W as qpdf shows it, as CID -> width.
std::map<unsigned, double> CidWidths(const Json::Value& w);

}  // namespace jvo_pdf_test
