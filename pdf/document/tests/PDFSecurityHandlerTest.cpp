// The standard security handler against files that qpdf encrypted and decrypted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DocDouble.h"
#include "CryptFiles.h"
#include "jvo/OpenSSL.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFEncryptionDictionary.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFStandardSecurityHandler.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFString.h"
#include "jvo/pdf/PDFToken.h"
#include "jvo/pdf/StringUtils.h"
#include "jvo_testkit/Process.h"
#include "TestHelpers.h"

namespace pdf_security_handler_test {

using namespace JVOPDFCoreLib;
using jvo_pdf_test::DocDouble;
using jvo_pdf_test::ExpectPDFException;
using jvo_pdf_test::FromQpdfJson;
using jvo_pdf_test::QpdfObjects;
using jvo_testkit::ReadFile;
using jvo_testkit::RunOk;
using jvo_testkit::TempDir;
using jvo_testkit::ToHex;

namespace {

using namespace jvo_crypt_test;

// The encryption dictionary as a typed value, from qpdf's view of it.
PDFStandardEncryptionDictionary* TypedDictionary(const Json::Value& value,
                                                 const std::vector<std::wstring>& without = {}) {
  // Owns the parsed object for the length of this function; its values are moved out below, so
  // what is freed on return is an empty shell.
  std::unique_ptr<PDFObj> parsed(FromQpdfJson(value));
  auto* plain = dynamic_cast<PDFDictionary*>(parsed.get());
  EXPECT_NE(plain, nullptr);
  // This is a copy of the entry map, so the loop can remove keys from the dictionary without
  // disturbing its own iteration. Afterwards the values are reachable through the copy alone and
  // outlive the parsed shell.
  PDFDictionary::Entries entries = plain->GetDict();
  for (const auto& entry : entries) plain->Remove(entry.first);
  for (const std::wstring& key : without) {
    // The values have no other owner by now, so a dropped one is freed here. For a key that is
    // absent, operator[] inserts a null pointer, which delete ignores, and the erase takes the key
    // out again.
    delete entries[key];
    entries.erase(key);
  }
  // The typed dictionary starts out belonging to no document. The caller gets the raw pointer and
  // has to place it in a document or free it itself.
  auto* dict = new PDFStandardEncryptionDictionary(0, 0, nullptr);
  dict->SetDict(entries, true);
  return dict;
}

// An in-memory document holding an encryption dictionary (as object 1000)
// and a trailer /ID.
struct EncryptedDoc {
  DocDouble doc;
  // A plain pointer for the tests' convenience: the struct never deletes it after handing it to
  // the document.
  PDFStandardEncryptionDictionary* dict;

  EncryptedDoc(PDFStandardEncryptionDictionary* d, PDFObj* id) : dict(d) {
    doc.Put(1000, dict, 0);
    doc.GetXRefTable()->AddNewRevision();
    // A null id leaves the trailer without /ID, which is how the file identifier test reaches the
    // missing-entry error. Otherwise the object is handed over to the trailer as it is, whatever
    // its type.
    if (id) doc.GetXRefTable()->GetTrailerContent(0)[L"ID"] = id;
  }
  // Takes both inputs of the key from a file read through qpdf: the encryption dictionary, less
  // the keys named in without, and the trailer's /ID. Without the matching /ID the empty password
  // would not authenticate.
  EncryptedDoc(const QpdfFile& file, const std::vector<std::wstring>& without = {})
      : EncryptedDoc(TypedDictionary(Obj(file.objects, file.encrypt)["value"], without),
                     FromQpdfJson(file.objects["trailer"]["value"]["/ID"])) {}

  // Loads the handler, authenticates the empty password and installs it.
  // Hand-made dictionaries have no matching /U: the key is computed all the same.
  PDFStandardSecurityHandler* Open(bool checkPassword = true) {
    PDFSecurityHandler* handler = PDFSecurityHandler::Load(dict);
    // Authentication also computes the file key, so it has to run before anything is encrypted or
    // decrypted through this handler. Its result is checked only on request; the key is there
    // either way.
    const bool authenticated = handler->AuthenticateUserPassword(Bytes());
    if (checkPassword) {
      EXPECT_TRUE(authenticated);
    }
    // The document takes the handler over, so the pointer returned below is borrowed and must not
    // be deleted by the test.
    doc.SetSecurityHandler(handler);
    doc.SetEncrypted(true);
    // Gives null if Load chose a handler of another class; a caller that depends on the class
    // should test the result.
    return dynamic_cast<PDFStandardSecurityHandler*>(handler);
  }
};

// Gives the tests the file key.
struct KeyView : PDFStandardSecurityHandler {
  using PDFStandardSecurityHandler::PDFStandardSecurityHandler;
  // Empty or stale until AuthenticateUserPassword has run on this same object, as that call fills
  // the key.
  const Bytes& Key() const { return m_fileKey; }
};

// The bytes of the string after the key as stored, hexadecimal or literal (qpdf writes an
// encrypted string either way, by what its bytes look like); empty when there is none.
Bytes StoredString(const std::string& text, const std::string& key) {
  // Finds the first place where the key's characters occur, so a longer name that begins with them
  // would match too. The text passed in should be that of a single object.
  size_t at = text.find(key);
  if (at == std::string::npos) return Bytes();
  at = text.find_first_not_of(' ', at + key.size());
  if (at == std::string::npos) return Bytes();
  if (text[at] == '<') {
    const size_t end = text.find('>', at);
    // Takes what lies between the brackets: with '<' at 7 and '>' at 12 that is the 4 characters
    // from 8, giving two bytes. A missing '>' gives an empty result.
    return end == std::string::npos ? Bytes() : FromHex(text.substr(at + 1, end - at - 1));
  }
  if (text[at] != '(') return Bytes();
  Bytes out;
  // The opening parenthesis is already counted. Balanced inner ones belong to the string, so
  // (a(b)c) yields a(b)c and the scan ends when the depth is back at 0.
  int depth = 1;
  for (size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      const char e = text[++i];
      // The two constants run in parallel: the position of the letter in the first is the position
      // of its byte in the second. For example t is at index 2, where the second holds the tab.
      static const std::string kEscapes = "nrtbf", kBytes = "\n\r\t\b\f";
      if (kEscapes.find(e) != std::string::npos) {
        out.push_back(static_cast<unsigned char>(kBytes[kEscapes.find(e)]));
      } else if (e >= '0' && e <= '7') {
        // Reads one to three octal digits and stops at the first other character: \101 is 1*64 +
        // 0*8 + 1 = 65, the letter A, and \53 is 43, a plus sign.
        unsigned value = 0;
        size_t digits = 0;
        for (; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits, ++i)
          value = value * 8 + static_cast<unsigned>(text[i] - '0');
        // The digit loop ends one past the last digit, and the outer loop steps forward as well.
        // Without this step back the character after the escape would be lost.
        --i;
        // The cast keeps the low eight bits, so \777, which is 511, becomes 255.
        out.push_back(static_cast<unsigned char>(value));
      } else if (e == '\r') {
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;  // a line continued
      } else if (e != '\n') {
        // Covers escaped parentheses and backslashes, which stand for themselves. An escaped line
        // feed reaches this chain too but adds nothing, as it just continues the line.
        out.push_back(static_cast<unsigned char>(e));
      }
      continue;
    }
    if (c == '(') ++depth;
    // The depth drops only when the character is a closing parenthesis, because of the short
    // circuit. The last one returns before the push below; inner ones fall through and are kept.
    if (c == ')' && --depth == 0) return out;
    out.push_back(static_cast<unsigned char>(c));
  }
  // Reached when the string never closes. The callers treat empty as a failure, so a truncated
  // string isn't compared as if it were whole.
  return Bytes();
}

// qpdf's JSON marks text strings with the prefix u: and writes them in UTF-8. A value with another
// prefix fails the expectation, but the conversion still goes on with what follows the first two
// characters.
std::wstring Text(const Json::Value& qpdfString) {
  const std::string s = qpdfString.asString();
  EXPECT_EQ(s.substr(0, 2), "u:") << s;
  return StringUtils::MultiByte2WideChar(s.substr(2), "UTF-8");
}

class PDFSecurityHandlerTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so that OpenSSL is ready for the digests and
  // ciphers the tests use.
  static void SetUpTestSuite() { JVO_OpenSSL_Crypto_Startup(); }
};

TEST_F(PDFSecurityHandlerTest, DecryptsWhatQpdfEncrypted) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    Fixture fx(v.args);
    EncryptedDoc ed(*fx.enc);

    // The file key is the one qpdf computes.
    KeyView view(v.revision, ed.dict);
    // This handler is built directly, not through Load, to get at the key. Authentication has to
    // come first, as it is what computes the key compared below.
    EXPECT_TRUE(view.AuthenticateUserPassword(Bytes()));
    const std::string shown =
        RunOk({"qpdf", "--show-encryption", "--show-encryption-key", fx.enc->path}).out;
    EXPECT_NE(shown.find("Encryption key = " + ToHex(S(view.Key())) + "\n"), std::string::npos)
        << shown;
    EXPECT_EQ(view.Key().size(), v.keyBytes);
    // The owner password must not pass as a user password. It is tried after the key has been
    // read, and decryption below uses a fresh handler, so a failed attempt can't influence the
    // other checks.
    EXPECT_FALSE(view.AuthenticateUserPassword(B("owner")));

    PDFStandardSecurityHandler* handler = ed.Open();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->GetRevision(), v.revision);

    // Strings as stored: /Title read as a hexadecimal string, /Author as a
    // literal one (one character per byte, as the parser makes it).
    const std::string text = fx.enc->ObjectText(fx.enc->info);
    // Both strings are taken raw from the file, since qpdf's JSON view would give them decrypted.
    // An empty result means the key wasn't found or its value couldn't be read, hence the
    // assertions.
    const Bytes title = StoredString(text, "/Title"), authorBytes = StoredString(text, "/Author");
    ASSERT_FALSE(title.empty()) << text;
    ASSERT_FALSE(authorBytes.empty()) << text;
    auto* info = new PDFDictionary(0, 0, nullptr);
    info->SetDictEntry(L"Title", PDFHexString::CreateDirect(title), true);
    // The bytes are unsigned, so those from 0x80 up widen to the characters 0x80 to 0xFF and
    // aren't sign-extended. Each character can then be turned back into exactly one byte.
    PDFToken token = PDFToken::GetInstance(PDFToken::LITERAL_STRING, 0, 0,
                                           std::wstring(authorBytes.begin(), authorBytes.end()));
    info->SetDictEntry(L"Author", new PDFLiteralString(0, 0, &token), true);
    // The dictionary must sit in the document under its number in the encrypted file before
    // Decrypt: the strings find the handler through the document, and the object number goes into
    // the key for each object.
    ed.doc.Put(fx.enc->info, info, 0);
    info->Decrypt();
    // The expected text comes from the decrypted file, where the same dictionary may have another
    // number, hence dec's own info.
    const Json::Value& expected = Obj(fx.dec->objects, fx.dec->info)["value"];
    EXPECT_EQ(PDFString::ResolveStringValue(info->GetDictEntry(L"Title"), &ed.doc),
              Text(expected["/Title"]));
    EXPECT_EQ(PDFString::ResolveStringValue(info->GetDictEntry(L"Author"), &ed.doc),
              Text(expected["/Author"]));
    // Pins the expected value itself, so the comparison above can't pass with two equally wrong or
    // empty strings. The first letter, U+010C, lies outside PDFDocEncoding, so the string has to
    // be stored as UTF-16.
    EXPECT_EQ(Text(expected["/Author"]), L"\u010cesk\u00fd");

    // Streams: the data of the decrypted file, and its content.
    for (auto nums : {std::make_pair(fx.enc->content, fx.dec->content),
                      std::make_pair(fx.enc->metadata, fx.dec->metadata)}) {
      std::unique_ptr<PDFObj> parsed(FromQpdfJson(Obj(fx.enc->objects, nums.first)["stream"]["dict"]));
      auto* entries = dynamic_cast<PDFDictionary*>(parsed.get());
      ASSERT_NE(entries, nullptr);
      auto* stream = new PDFStreamContent(0, 0, nullptr);
      for (const auto& entry : entries->GetDict()) {
        entries->Remove(entry.first);
        stream->SetDictEntry(entry.first, entry.second, true);
      }
      // The data goes in still encrypted, exactly as stored; Decrypt then replaces it in place
      // once the stream is in the document under its own number.
      stream->SetData(B(fx.enc->StoredStream(nums.first)));
      ed.doc.Put(nums.first, stream, 0);
      stream->Decrypt();
      const std::string shown = std::to_string(nums.second);
      // Stored bytes are comparable only if both files describe the stream in the same way. qpdf
      // may have compressed it anew in one of them, and then the decoded content below is the sole
      // check.
      if (Obj(fx.enc->objects, nums.first)["stream"]["dict"] ==
          Obj(fx.dec->objects, nums.second)["stream"]["dict"]) {
        EXPECT_EQ(S(stream->GetData()), fx.dec->RawStream(nums.second)) << nums.first;
      }
      EXPECT_EQ(S(stream->GetDecodedData(&ed.doc)),
                RunOk({"qpdf", "--show-object=" + shown, "--filtered-stream-data", fx.dec->path}).out)
          << nums.first;
    }
  }
}

// Encrypted strings and streams in a new file are read back by qpdf.
TEST_F(PDFSecurityHandlerTest, QpdfReadsWhatWeEncrypt) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    Fixture fx(v.args);
    EncryptedDoc ed(*fx.enc);
    // Installs the handler with its key before anything is written, since encoding below encrypts
    // through the document.
    ed.Open();
    const bool clearMetadata = !ed.dict->GetEncryptMetadataValue();

    jvo_pdf_test::PdfFile f;
    PageTree(f);

    auto* content = new PDFStreamContent(0, 0, nullptr);
    // Sets the content in the clear: filters are applied here, while encryption waits until the
    // object is encoded into the file.
    content->SetDecodedData(B(kContent), &ed.doc);
    // The number has to be the one the object gets in the written file, because its key depends on
    // it. The same holds for objects 5 and 6 below: a shift in numbering would leave qpdf with
    // unreadable data.
    ed.doc.Put(4, content);
    f.Indirect(content);

    auto* info = new PDFDictionary(0, 0, nullptr);
    info->SetDictEntry<PDFLiteralString, std::wstring>(L"Title", L"Nov\u00fd n\u00e1zev", true);
    // One literal and one hexadecimal string, so that both ways of writing an encrypted string are
    // read back.
    info->SetDictEntry(L"Subject", PDFHexString::CreateDirect(B("hex subject")), true);
    ed.doc.Put(5, info);
    f.Indirect(info);

    auto* metadata = new PDFStreamContent(0, 0, nullptr);
    // The type entry marks this stream as metadata, which is what /EncryptMetadata applies to; the
    // check near the end relies on it.
    metadata->SetDictEntry(L"Type", PDFName::CreateDirect(L"Metadata"), true);
    metadata->SetDictEntry(L"Subtype", PDFName::CreateDirect(L"XML"), true);
    metadata->SetDecodedData(B(kXmp), &ed.doc);
    ed.doc.Put(6, metadata);
    f.Indirect(metadata);

    // The encryption dictionary itself is never encrypted.
    std::unique_ptr<PDFObj> encCopy(ed.dict->MakeCopy());
    unsigned long offset = 0;
    // The false argument turns encryption off for this object, and the bytes go into object 7 raw,
    // since the reader needs them before it has a key.
    const Bytes encBytes = encCopy->Encode(offset, false);
    f.BeginObject(7);
    f.Raw(S(encBytes));
    f.EndObject();
    const Json::Value& id = fx.enc->objects["trailer"]["value"]["/ID"];
    // The new file repeats the fixture's /ID as hexadecimal strings. The key was derived with it,
    // so a different one would make qpdf reject the empty password.
    const std::string pdf = f.Finish(
        1, 5, " /Encrypt 7 0 R /ID [<" + ToHex(S(jvo_pdf_test::QpdfStringBytes(id[0]))) + "><" +
                  ToHex(S(jvo_pdf_test::QpdfStringBytes(id[1]))) + ">]");
    jvo_testkit::WriteFile(fx.dir / "ours.pdf", pdf);

    const std::string check = RunOk({"qpdf", "--check", fx.dir / "ours.pdf"}).out;
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
    // Reads the file anew through qpdf, which decrypts with the empty password; the strings
    // compared below have therefore gone through both implementations.
    QpdfFile ours(fx.dir / "ours.pdf");
    const Json::Value& infoValue = Obj(ours.objects, 5)["value"];
    EXPECT_EQ(Text(infoValue["/Title"]), L"Nov\u00fd n\u00e1zev");
    EXPECT_EQ(infoValue["/Subject"].asString(), "u:hex subject");
    EXPECT_EQ(RunOk({"qpdf", "--show-object=4", "--filtered-stream-data", ours.path}).out, kContent);
    EXPECT_EQ(RunOk({"qpdf", "--show-object=6", "--filtered-stream-data", ours.path}).out, kXmp);
    // The metadata is readable in the file exactly when /EncryptMetadata is false.
    EXPECT_EQ(pdf.find("x:xmpmeta") != std::string::npos, clearMetadata);
    // Searches the raw file, not its decoded form: the page's text must not be found there in any
    // variant.
    EXPECT_EQ(pdf.find("Hello, world"), std::string::npos);

    // AES draws a fresh IV for every string: the same text differs each time.
    if (v.revision == 4) {
      const Bytes once = ed.doc.GetSecurityHandler()->EncryptData(info->GetDictEntry(L"Subject"), B("same"));
      const Bytes twice = ed.doc.GetSecurityHandler()->EncryptData(info->GetDictEntry(L"Subject"), B("same"));
      EXPECT_NE(once, twice);
      // A 16-byte IV comes first, then the 4 bytes of text padded to one block: 16 + 16 = 32.
      EXPECT_EQ(once.size(), 32u);
      // Text that fills its block still gets a whole block of padding, so 16 bytes become 16 + 16
      // + 16 = 48.
      EXPECT_EQ(ed.doc.GetSecurityHandler()->EncryptData(info->GetDictEntry(L"Subject"), Bytes(16, 'x')).size(), 48u);
    }
  }
}

// AESV2 without /Length still uses 128-bit keys.
TEST_F(PDFSecurityHandlerTest, AesWithoutLengthOpens) {
  Fixture fx({"128", "--use-aes=y"});
  // Drops /Length from an otherwise valid dictionary. Open still requires the empty password to
  // authenticate, which fails if a shorter default key is computed.
  EncryptedDoc ed(*fx.enc, {L"Length"});
  ASSERT_FALSE(ed.dict->HasLength());
  ed.Open();
  auto* stream = new PDFStreamContent(0, 0, nullptr);
  // The stream's dictionary is left empty, as just the stored bytes are compared and no filter has
  // to run.
  stream->SetData(B(fx.enc->StoredStream(fx.enc->content)));
  ed.doc.Put(fx.enc->content, stream, 0);
  stream->Decrypt();
  EXPECT_EQ(S(stream->GetData()), fx.dec->RawStream(fx.dec->content));
}

TEST_F(PDFSecurityHandlerTest, Revision5AndRevision6) {
  {
    Fixture fx({"256", "--force-R5"});
    EncryptedDoc ed(*fx.enc);
    // Held here until the document takes it, so a failed assertion before that point doesn't leak
    // the handler.
    std::unique_ptr<PDFSecurityHandler> handler(PDFSecurityHandler::Load(ed.dict));
    auto* rev5 = dynamic_cast<PDFStandardSecurityHandlerRev5*>(handler.get());
    ASSERT_NE(rev5, nullptr);
    EXPECT_TRUE(rev5->AuthenticateUserPassword(Bytes()))
        << "U " << ToHex(S(ed.dict->GetUValue())) << "\n" << Obj(fx.enc->objects, fx.enc->encrypt);
    EXPECT_FALSE(rev5->AuthenticateUserPassword(B("owner")));
    // In revision 5 the 48 bytes of /U are a 32-byte hash, an 8-byte validation salt and an 8-byte
    // key salt.
    EXPECT_EQ(rev5->GetKeySalt().size(), 8u);
    EXPECT_EQ(rev5->GetValidationSalt().size(), 8u);
    ed.doc.SetSecurityHandler(handler.release());
    ed.doc.SetEncrypted(true);
    auto* info = new PDFDictionary(0, 0, nullptr);
    info->SetDictEntry(L"Title", PDFHexString::CreateDirect(Bytes(32, 1)), true);
    ed.doc.Put(2, info, 0);
    // The password is accepted, yet processing an object is refused: the file's crypt filter uses
    // a method the handler doesn't support. The 32 bytes are long enough that the length can't be
    // the reason.
    ExpectPDFException([&] { info->Decrypt(); },
                  "Unsupported encryption/decryption method specified in crypt filter dictionary",
                  ERR_MALFORMED_PDF, "PDFStandardSecurityHandler", "GetEncryptionMethodFromCFM");
  }
  {
    // Without the R5 switch qpdf writes revision 6, which Load turns down before a handler exists,
    // so there is nothing to free or install.
    Fixture fx({"256"});
    EncryptedDoc ed(*fx.enc);
    ExpectPDFException([&] { PDFSecurityHandler::Load(ed.dict); },
                  "Unsupported revision of standard security handler", ERR_BAD_ARGUMENT,
                  "PDFSecurityHandler", "Load");
  }
}

// ------------------------------------------------------- hand-made dictionaries

PDFStandardEncryptionDictionary* Dict(int v, int r, const std::vector<std::pair<std::wstring, PDFObj*>>& extra = {}) {
  auto* dict = new PDFStandardEncryptionDictionary(0, 0, nullptr);
  // A negative v leaves /V out altogether, which is different from writing 0.
  if (v >= 0) dict->SetDictEntry(L"V", PDFInteger::CreateDirect(v), true);
  dict->SetDictEntry(L"R", PDFInteger::CreateDirect(r), true);
  dict->SetDictEntry(L"O", PDFHexString::CreateDirect(Bytes(32, 7)), true);
  // The filler matches no password, so callers open these with the password check off. It is 48
  // bytes long because revision 5 requires that size.
  dict->SetDictEntry(L"U", PDFHexString::CreateDirect(Bytes(48, 9)), true);
  dict->SetDictEntry(L"P", PDFInteger::CreateDirect(-4), true);
  // Extra entries are set last, so one may replace a default; the revision 5 case below uses this
  // to shorten /U to 40 bytes.
  for (const auto& e : extra) dict->SetDictEntry(e.first, e.second, true);
  return dict;
}

// Builds the value of /CF: one filter under the given name. A null cfm gives a filter without
// /CFM.
PDFDictionary* CryptFilters(const wchar_t* name, const wchar_t* cfm) {
  auto* filter = new PDFDictionary(0, 0, nullptr);
  if (cfm) filter->SetDictEntry(L"CFM", PDFName::CreateDirect(cfm), true);
  auto* cf = new PDFDictionary(0, 0, nullptr);
  cf->SetDictEntry(name, filter, true);
  return cf;
}

// The count includes the first element, so 3 gives an array of the wrong size. The array takes
// first over; the fillers are 16-byte strings.
PDFArray* Id(PDFObj* first, int count = 2) {
  auto* array = new PDFArray();
  array->Add(first);
  for (int i = 1; i < count; ++i) array->Add(PDFHexString::CreateDirect(Bytes(16, 2)));
  return array;
}

// An indirect dictionary of the document holding the string.
PDFString* PutString(DocDouble& doc, unsigned num, const Bytes& bytes) {
  // The holder gives the string a numbered parent, which the handler needs for the key. The
  // returned pointer is borrowed from the holder.
  auto* holder = new PDFDictionary(0, 0, nullptr);
  auto* s = PDFHexString::CreateDirect(bytes);
  holder->SetDictEntry(L"S", s, true);
  doc.Put(num, holder);
  return s;
}

TEST_F(PDFSecurityHandlerTest, LoadRefusesOtherHandlers) {
  PDFDictionary plain(0, 0, nullptr);
  ExpectPDFException([&] { PDFSecurityHandler::Load(&plain); }, "Unsupported security handler",
                ERR_BAD_ARGUMENT, "PDFSecurityHandler", "Load");
  ExpectPDFException([&] { PDFSecurityHandler::Load(nullptr); }, "Unsupported security handler",
                ERR_BAD_ARGUMENT, "PDFSecurityHandler", "Load");
  // These lie on either side of revisions 3 to 5, which other tests load. No document is involved,
  // so the test owns the dictionary.
  for (int r : {1, 6}) {
    std::unique_ptr<PDFStandardEncryptionDictionary> dict(Dict(2, r));
    ExpectPDFException([&] { PDFSecurityHandler::Load(dict.get()); },
                  "Unsupported revision of standard security handler", ERR_BAD_ARGUMENT,
                  "PDFSecurityHandler", "Load");
  }
}

TEST_F(PDFSecurityHandlerTest, ObjectProcessingFailures) {
  const char* const kClass = "PDFStandardSecurityHandler";
  // /V absent counts as 0.
  {
    EncryptedDoc ed(Dict(-1, 4), Id(PDFHexString::CreateDirect(Bytes(16, 1))));
    ed.Open(false);
    // 32 bytes satisfy the length check for AES, so a failure here comes from the algorithm and
    // not from the data. Loading and authenticating already passed; the error appears when an
    // object is processed.
    PDFString* s = PutString(ed.doc, 1, Bytes(32, 0));
    ExpectPDFException([&] { s->Decrypt(); },
                  "An undocumented or unpublished algorithm specified in the encryption dictionary",
                  ERR_MALFORMED_PDF, kClass, "ProcessObject");
  }
  // Crypt filters that are missing, unknown or without /CFM.
  const struct {
    const wchar_t* cfName;
    const wchar_t* cfm;
    // An empty text means the message isn't compared, since the one for a missing entry includes a
    // compiler-dependent type name.
    const char* text;
    e_errCodes code;
    const char* cls;
    const char* method;
  } kFilters[] = {
      {L"Other", L"AESV2", "Crypt Filter dictionary not found", ERR_MALFORMED_PDF, kClass,
       "ProcessObject"},
      {L"StdCF", L"AESV3",
       "Unsupported encryption/decryption method specified in crypt filter dictionary",
       ERR_MALFORMED_PDF, kClass, "GetEncryptionMethodFromCFM"},
      {L"StdCF", L"None",
       "Unsupported encryption/decryption method specified in crypt filter dictionary",
       ERR_MALFORMED_PDF, kClass, "GetEncryptionMethodFromCFM"},
      {L"StdCF", nullptr, "", ERR_BAD_ARGUMENT, "PDFDictionary", "GetDictEntryValue"},
  };
  // Strings are directed to StdCF in every row, so the first row fails because its /CF holds
  // another name, and the others get as far as reading the method.
  for (const auto& c : kFilters) {
    EncryptedDoc ed(Dict(4, 4, {{L"CF", CryptFilters(c.cfName, c.cfm)},
                                {L"StrF", PDFName::CreateDirect(L"StdCF")}}),
                    Id(PDFHexString::CreateDirect(Bytes(16, 1))));
    ed.Open(false);
    PDFString* s = PutString(ed.doc, 1, Bytes(32, 0));
    try {
      s->Decrypt();
      ADD_FAILURE() << c.text;
    } catch (const PDFException& e) {
      if (*c.text) {
        EXPECT_EQ(e.what(), std::string(c.text));
      }
      EXPECT_EQ(e.GetErrCode(), c.code) << c.text;
      EXPECT_EQ(e.GetSourceClass(), c.cls) << c.text;
      EXPECT_EQ(e.GetSourceMethod(), c.method) << c.text;
    }
  }
  // AESV2 strings and streams, /StmF Identity.
  EncryptedDoc ed(Dict(4, 4, {{L"CF", CryptFilters(L"StdCF", L"AESV2")},
                              {L"StrF", PDFName::CreateDirect(L"StdCF")},
                              {L"Length", PDFInteger::CreateDirect(128)}}),
                  Id(PDFHexString::CreateDirect(Bytes(16, 1))));
  PDFStandardSecurityHandler* handler = ed.Open(false);
  // One byte short of the 16-byte IV that must precede the data.
  ExpectPDFException([&] { PutString(ed.doc, 1, Bytes(15, 0))->Decrypt(); },
                "Encrypted string is too short", ERR_MALFORMED_PDF, kClass, "ProcessObject");
  // Exactly the IV and no data after it: the length check passes, but there is no final block to
  // take the padding from, so the cipher itself fails.
  ExpectPDFException([&] { PutString(ed.doc, 2, Bytes(16, 0))->Decrypt(); }, "Error finalizing cipher",
                ERR_CIPHER, "CryptCipher", "Perform");
  auto* stream = new PDFStreamContent(0, 0, nullptr);
  stream->SetData(B("stream data"));
  ed.doc.Put(3, stream);
  // With no /StmF the streams use Identity, so the data comes back unchanged, without IV or
  // padding, though strings are encrypted.
  EXPECT_EQ(S(handler->EncryptObject(stream)), "stream data");
  PDFString* s = PutString(ed.doc, 4, B("text"));
  EXPECT_EQ(handler->EncryptObject(s).size(), 32u);
  // This second encryption draws another IV than the call above. Decryption still works, because
  // the IV travels in front of the data.
  EXPECT_EQ(S(handler->DecryptData(s, handler->EncryptObject(s))), "text");

  // Never placed in a dictionary or document, so there is no object number to derive a key from.
  std::unique_ptr<PDFHexString> loose(PDFHexString::CreateDirect(Bytes(32, 0)));
  ExpectPDFException([&] { handler->DecryptObject(loose.get()); }, "Parent object was not found",
                ERR_GENERAL, kClass, "ProcessObject");
  PDFInteger number(0, 0, nullptr);
  ExpectPDFException([&] { PDFStandardSecurityHandler::GetObjectData(&number); }, "Invalid object type",
                ERR_GENERAL, kClass, "GetData");
  ExpectPDFException([&] { handler->GetCryptFilter(&number); }, "Invalid object type", ERR_GENERAL,
                kClass, "GetCryptFilter");
}

TEST_F(PDFSecurityHandlerTest, FileIdentifierAndKeyLength) {
  const char* const kClass = "PDFStandardSecurityHandler";
  const struct {
    // Functions rather than ready objects: each case builds its value when it runs, and the
    // document then takes it.
    PDFObj* (*id)();
    const char* text;
  } kIds[] = {
      {[]() -> PDFObj* { return nullptr; }, "Trailer does not contain File Identifier (ID entry)"},
      {[]() -> PDFObj* { return PDFName::CreateDirect(L"x"); },
       "Trailer does not contain File Identifier (ID entry)"},
      {[]() -> PDFObj* { return Id(PDFHexString::CreateDirect(Bytes(16, 1)), 3); },
       "Incorrect size of the File Identifier array"},
      {[]() -> PDFObj* { return Id(PDFInteger::CreateDirect(1)); },
       "Incorrect type of entry in the File Identifier array"},
  };
  for (const auto& c : kIds) {
    EncryptedDoc ed(Dict(2, 3, {{L"Length", PDFInteger::CreateDirect(128)}}), c.id());
    std::unique_ptr<PDFSecurityHandler> handler(PDFSecurityHandler::Load(ed.dict));
    // Load succeeds without looking at /ID; the error comes when the key is computed, which
    // authentication does first.
    ExpectPDFException([&] { handler->AuthenticateUserPassword(Bytes()); }, c.text, ERR_MALFORMED_PDF,
                  kClass, "GetFileIdentifier");
  }

  // A literal-string /ID gives the same key as the hexadecimal one.
  const Bytes idBytes = {0xFE, 0xFF, 0xD8, 0x00, 0x41, 0x00, 0x00, 0x10, 3, 4, 5, 6, 7, 8, 9, 10};
  EncryptedDoc hex(Dict(2, 3, {{L"Length", PDFInteger::CreateDirect(128)}}),
                   Id(PDFHexString::CreateDirect(idBytes)));
  PDFToken token = PDFToken::GetInstance(PDFToken::LITERAL_STRING, 0, 0,
                                         std::wstring(idBytes.begin(), idBytes.end()));
  EncryptedDoc literal(Dict(2, 3, {{L"Length", PDFInteger::CreateDirect(128)}}),
                       Id(new PDFLiteralString(0, 0, &token)));
  std::unique_ptr<PDFSecurityHandler> a(PDFSecurityHandler::Load(hex.dict));
  std::unique_ptr<PDFSecurityHandler> b(PDFSecurityHandler::Load(literal.dict));
  // The keys aren't accessible here, so the /U values computed from them are compared: a
  // difference in key or identifier would show.
  EXPECT_EQ(a->ComputeUserPasswordValue(Bytes()), b->ComputeUserPasswordValue(Bytes()));

  // MD5 gives 16 bytes: longer keys are refused, not read past the digest.
  for (int bits : {256, 32}) {
    EncryptedDoc ed(Dict(2, 3, {{L"Length", PDFInteger::CreateDirect(bits)}}),
                    Id(PDFHexString::CreateDirect(Bytes(16, 1))));
    std::unique_ptr<PDFSecurityHandler> handler(PDFSecurityHandler::Load(ed.dict));
    ExpectPDFException([&] { handler->ComputeEncryptionKey(Bytes()); },
                  "Unsupported key length in the encryption dictionary", ERR_UNSUPPORTED_FORMAT,
                  kClass, "ComputeEncryptionKey");
  }

  // Revision 5 needs 48 bytes of /U.
  EncryptedDoc r5(Dict(5, 5, {{L"U", PDFHexString::CreateDirect(Bytes(40, 0))}}), nullptr);
  std::unique_ptr<PDFSecurityHandler> rev5(PDFSecurityHandler::Load(r5.dict));
  ExpectPDFException([&] { rev5->AuthenticateUserPassword(Bytes()); },
                "Incorrect size of the U entry or O entry in the encryption dictionary",
                ERR_MALFORMED_PDF, "PDFStandardSecurityHandlerRev5", "GetValidationSalt");
  // The cast is unchecked, but the preceding test shows that Load returns this class for revision
  // 5.
  ExpectPDFException([&] { static_cast<PDFStandardSecurityHandlerRev5*>(rev5.get())->GetKeySalt(); },
                "Incorrect size of the U entry or O entry in the encryption dictionary",
                ERR_MALFORMED_PDF, "PDFStandardSecurityHandlerRev5", "GetKeySalt");
}

}  // namespace

}  // namespace pdf_security_handler_test
