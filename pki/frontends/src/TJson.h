// The PKI library's JSON request interface: one request object {"Method": name, "IN": object}
// per call, answered with the method's output object as styled JSON text. It reaches the engine
// only through TJVOPkiInterface; the engine builds one TJson over itself per request.
//
// Results: 0 (reply written), PKI_E_JSON_REFUSED (not JSON, or a member refused; one report to
// g_MyError), PKI_E_JSON_NO_ENGINE, PKI_E_UNKNOWN_METHOD, otherwise the engine's code unchanged.
// No exception leaves Process.
#pragma once

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/PkiTools.h"

namespace JVOPkiLib {

class TJVOPkiInterface;
class CMyError;

class TJson {
 public:
  TJson() : engine(nullptr), collector(nullptr) {}
  TJson(TJVOPkiInterface* engine, CMyError* collector) : engine(engine), collector(collector) {}
  ~TJson() {}

  // Runs one request; reply is replaced only when the result is 0.
  long Process(const std::string& request, std::string& reply);
  // The same over size bytes of request text, read where they are.
  long Process(const char* request, size_t size, std::string& reply);

  // value must be an object (or empty) whose members are all in allowed (ended by "").
  bool CheckMembers(const Json::Value& value, const std::string& name, const std::string* allowed);
  // value must be empty or convertible to type; inside only words the report.
  bool CheckMemberType(const Json::Value& value, const std::string& name, Json::ValueType type,
                       bool inside);
  static std::string ValueType2String(Json::ValueType type);

  long GetPresentCardCSP(const Json::Value& in, Json::Value& reply);
  long GetProperty(Json::Value& reply);
  long GetProviders(const Json::Value& in, Json::Value& out);
  long SetProperty(const Json::Value& in, Json::Value& reply);
  long CSPLoadStore_Int(const Json::Value& in, Json::Value& reply);
  long GetCertVal(const Json::Value& in, Json::Value& out);
  long GetCert(const Json::Value& in, Json::Value& out);
  long GetContainer(const Json::Value& in, Json::Value& out);
  long GetPubKeyHashContainer(const Json::Value& in, Json::Value& out);
  long CreateSign(const Json::Value& in, Json::Value& out);
  long SetSignCert(const Json::Value& in, Json::Value& out);
  long CreateKey(const Json::Value& in);
  long CreateRequest(const Json::Value& in, Json::Value& out);
  long InstallCert(const Json::Value& in);
  long InstallRequest(const Json::Value& in);
  long DeleteCerts(const Json::Value& in);
  long DeleteKeys(const Json::Value& in);
  static void SetCertInfoTypes(std::map<std::string, sgCertInfoTypes>& types);
  static void SetHashAlgOids(std::map<std::string, std::string>& oids);

  // Readers of a checked value. A value that passed its check only by being an empty array or
  // object cannot be read: it is reported under name (as CheckMemberType words it) and false
  // comes back. Numbers and booleans read as their JSON text, null as "". A text that is not
  // UTF-8 is reported (invalid data) unless anyBytes is set.
  bool ReadText(const Json::Value& value, const std::string& name, bool inside, std::string& text,
                bool anyBytes = false);
  // The same, then UTF-8 to wide text; text that is not UTF-8 is reported.
  bool ReadWide(const Json::Value& value, const std::string& name, bool inside, std::wstring& text);
  bool ReadUInt(const Json::Value& value, const std::string& name, bool inside, unsigned int& number);
  bool ReadInt(const Json::Value& value, const std::string& name, bool inside, int& number);
  // False, with a report under name, for a text holding U+0000 (it would reach the engine cut).
  bool WholeText(const char* begin, const char* end, const std::string& name);
  // False, with a report under name, for bytes that are not UTF-8.
  bool ValidText(const char* begin, const char* end, const std::string& name);
  // A checked text as UTF-8 bytes without copying a long one: begin/size point into the request
  // or into holder. Reported as ReadWide reports it.
  bool ReadUtf8(const Json::Value& value, const std::string& name, bool inside, const char*& begin, size_t& size,
                std::string& holder);
  // A checked flag; [] and {} read as not given (false).
  static bool Flag(const Json::Value& value);

 private:
  // One report at level 10, code 0, to g_MyError.
  void Report(const std::wstring& message, int line);
  // The report of a wrong type, as CheckMemberType words it.
  void ReportType(Json::ValueType actual, const std::string& name, Json::ValueType wanted,
                  bool inside, int line);
  // The requested extensions of CreateRequest; 0, PKI_E_JSON_REFUSED or the engine's code.
  long RequestedExtensions(const Json::Value& extensions);

  // A reply member of megabytes (CreateSign's "Data"): the reply object holds kBulkMarker in
  // its place, and the text is put there after layout, so it is not copied into and out of a
  // Json::Value and the writer's document.
  static const char kBulkMarker[];
  void SpliceBulk(std::string& reply);

  // Long string values of the request (CreateSign's "Data") are parsed as short stand-ins and
  // read where they lie in the request text; ParseInPlace gives false when the text needs the
  // plain parse.
  struct BulkText {
    const char* begin;    // the raw JSON string content, in the request
    const char* end;
    std::string decoded;  // its value when it holds escapes
    bool escaped;
  };
  bool ParseInPlace(const char* text, size_t size, Json::Value& root);
  // The bulk text a stand-in value names, or null.
  const BulkText* Bulk(const Json::Value& value) const;

  TJVOPkiInterface* engine;
  CMyError* collector;
  std::string bulk;
  std::vector<BulkText> bulkIn;
};

}  // namespace JVOPkiLib
