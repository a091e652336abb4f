// PDF files that qpdf encrypts and decrypts for the encryption tests.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "PdfFile.h"
#include "QpdfJson.h"
#include "jvo_testkit/Process.h"

namespace jvo_crypt_test {

using jvo_pdf_test::QpdfObjects;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;

typedef std::vector<unsigned char> Bytes;

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

constexpr char kXmp[] =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<pdfaid:part>1</pdfaid:part><pdfaid:amd>2005</pdfaid:amd></x:xmpmeta><?xpacket end=\"w\"?>";
constexpr char kContent[] = "BT /F1 12 Tf 20 100 Td (Hello, world) Tj ET";

// Header, catalog (with /Metadata 6 0 R), page tree and page (with /Contents 4 0 R).
inline void PageTree(jvo_pdf_test::PdfFile& f) {
  f.Raw("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  f.BeginObject(1);
  f.Raw("<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>");
  f.EndObject();
  f.BeginObject(2);
  f.Raw("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.EndObject();
  f.BeginObject(3);
  f.Raw("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
  f.EndObject();
}

// A one-page file with XMP metadata and /Info holding a Latin and a UTF-16 text.
inline std::string PlainPdf() {
  jvo_pdf_test::PdfFile f;
  PageTree(f);
  f.BeginObject(4);
  f.Raw("<< /Length " + std::to_string(sizeof(kContent) - 1) + " >>\nstream\n" + kContent +
        "\nendstream");
  f.EndObject();
  f.BeginObject(5);
  f.Raw("<< /Title (Encrypted title) /Author <FEFF010C00650073006B00FD> >>");
  f.EndObject();
  f.BeginObject(6);
  f.Raw("<< /Type /Metadata /Subtype /XML /Length " + std::to_string(sizeof(kXmp) - 1) +
        " >>\nstream\n" + kXmp + "\nendstream");
  f.EndObject();
  return f.Finish(1, 5);
}

inline unsigned RefNum(const Json::Value& ref) { return static_cast<unsigned>(std::stoul(ref.asString())); }

inline const Json::Value& Obj(const Json::Value& objects, unsigned num) {
  return objects["obj:" + std::to_string(num) + " 0 R"];
}

// A qpdf-written file and where its objects ended up.
struct QpdfFile {
  std::string path;
  Json::Value objects;  // qpdf's (decrypted) view
  unsigned info = 0, content = 0, metadata = 0, encrypt = 0;

  QpdfFile(const std::string& file) : path(file), objects(QpdfObjects(file)) {
    const Json::Value& trailer = objects["trailer"]["value"];
    info = RefNum(trailer["/Info"]);
    if (trailer.isMember("/Encrypt")) encrypt = RefNum(trailer["/Encrypt"]);
    const Json::Value& catalog = Obj(objects, RefNum(trailer["/Root"]))["value"];
    metadata = RefNum(catalog["/Metadata"]);
    const Json::Value& pages = Obj(objects, RefNum(catalog["/Pages"]))["value"];
    content = RefNum(Obj(objects, RefNum(pages["/Kids"][0]))["value"]["/Contents"]);
  }
  // Stream data as qpdf gives it: decrypted, not decoded.
  std::string RawStream(unsigned num) const {
    return RunOk({"qpdf", "--show-object=" + std::to_string(num), "--raw-stream-data", path}).out;
  }
  // Stream data as stored in the file (encrypted).
  std::string StoredStream(unsigned num) const {
    const std::string text = ObjectText(num);
    const size_t keyword = text.find("stream");
    if (keyword == std::string::npos) return std::string();
    size_t start = keyword + 6;
    if (text[start] == '\r') ++start;
    ++start;  // line feed
    const int length = Obj(objects, num)["stream"]["dict"]["/Length"].asInt();
    return text.substr(start, static_cast<size_t>(length));
  }
  // The text of an indirect object as stored.
  std::string ObjectText(unsigned num) const {
    const std::string xref = RunOk({"qpdf", "--show-xref", path}).out;
    const std::string row = "\n" + std::to_string(num) + "/0: uncompressed; offset = ";
    const size_t at = ("\n" + xref).find(row);
    EXPECT_NE(at, std::string::npos) << xref;
    if (at == std::string::npos) return std::string();
    const std::string bytes = ReadFile(path);
    const size_t offset = std::stoul(xref.substr(at + row.size() - 1));
    return bytes.substr(offset, bytes.find("endobj", offset) - offset);
  }
};

// Encrypts the plain file with qpdf, and decrypts that again with qpdf.
struct Fixture {
  TempDir dir;
  std::unique_ptr<QpdfFile> enc, dec;

  // extra: qpdf options before the encryption ones.
  explicit Fixture(const std::vector<std::string>& encryptArgs,
                   const std::vector<std::string>& extra = {}) {
    jvo_testkit::WriteFile(dir / "plain.pdf", PlainPdf());
    std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"--encrypt", "", "owner"});
    argv.insert(argv.end(), encryptArgs.begin(), encryptArgs.end());
    argv.insert(argv.end(), {"--", dir / "plain.pdf", dir / "enc.pdf"});
    RunOk(argv);
    RunOk({"qpdf", "--decrypt", "--stream-data=preserve", dir / "enc.pdf", dir / "dec.pdf"});
    enc.reset(new QpdfFile(dir / "enc.pdf"));
    dec.reset(new QpdfFile(dir / "dec.pdf"));
  }
};

struct Variant {
  const char* name;
  std::vector<std::string> args;
  int revision;
  size_t keyBytes;
};
inline const std::vector<Variant> kVariants = {
    {"RC4 40", {"40"}, 2, 5},
    {"RC4 128", {"128", "--use-aes=n"}, 3, 16},
    {"AES 128", {"128", "--use-aes=y"}, 4, 16},
    {"AES 128, metadata in the clear, no modification", {"128", "--use-aes=y",
     "--cleartext-metadata", "--modify=none"}, 4, 16},
};

}  // namespace jvo_crypt_test
