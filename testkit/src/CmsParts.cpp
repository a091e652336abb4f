#include "jvo_testkit/CmsParts.h"

#include <sstream>
#include <stdexcept>

#include "jvo_testkit/Process.h"

namespace jvo_testkit {

namespace {

// One line of `openssl asn1parse`: "  123:d=5  hl=4 l= 256 prim: OCTET STRING  [HEX DUMP]:...".
struct Item {
  size_t offset = 0;
  int depth = 0;
  size_t header = 0;
  size_t length = 0;
  std::string type;   // "SEQUENCE", "OCTET STRING", "cont [ 1 ]", ...
  std::string value;  // after the second colon, trimmed
};

std::string TrimPart(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  const size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool ParseLine(const std::string& line, Item& item) {
  std::istringstream in(line);
  char colon = 0;
  std::string depth, header, length;
  if (!(in >> item.offset >> colon) || colon != ':') return false;
  if (!(in >> depth) || depth.compare(0, 2, "d=") != 0) return false;
  item.depth = std::stoi(depth.substr(2));
  if (!(in >> header) || header.compare(0, 3, "hl=") != 0) return false;
  item.header = std::stoul(header.substr(3));
  // "l=  256" or "l=1234"
  std::string l;
  if (!(in >> l) || l.compare(0, 2, "l=") != 0) return false;
  if (l.size() > 2) {
    length = l.substr(2);
  } else if (!(in >> length)) {
    return false;
  }
  item.length = std::stoul(length);
  std::string rest;
  std::getline(in, rest);
  const size_t form = rest.find(':');  // after "prim" or "cons"
  if (form == std::string::npos) return false;
  rest = rest.substr(form + 1);
  const size_t value = rest.find(':');
  item.type = TrimPart(value == std::string::npos ? rest : rest.substr(0, value));
  item.value = value == std::string::npos ? "" : TrimPart(rest.substr(value + 1));
  const size_t dump = item.type.find("[HEX DUMP]");  // "OCTET STRING      [HEX DUMP]"
  if (dump != std::string::npos) item.type = TrimPart(item.type.substr(0, dump));
  return true;
}

}  // namespace

std::vector<CmsSignerParts> CmsSigners(const std::string& derPath) {
  const CommandResult parsed = RunCommand({"openssl", "asn1parse", "-inform", "DER", "-in", derPath});
  if (parsed.exitCode != 0) throw std::runtime_error("openssl asn1parse: " + parsed.err);
  std::vector<Item> items;
  std::istringstream lines(parsed.out);
  for (std::string line; std::getline(lines, line);) {
    Item item;
    if (ParseLine(line, item)) items.push_back(item);
  }
  // ContentInfo (d=0) > [0] (d=1) > SignedData (d=2) > its fields (d=3), the last of which is the
  // SET OF SignerInfo (RFC 5652 5.1).
  size_t set = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].depth == 3) set = i;
  }
  if (items.size() < 2 || items[1].value != "pkcs7-signedData" || set == items.size() ||
      items[set].type != "SET")
    throw std::runtime_error("not a SignedData: " + derPath);

  const std::string file = ReadFile(derPath);
  auto bytes = [&](const Item& item, bool withHeader) {
    const size_t start = withHeader ? item.offset : item.offset + item.header;
    const size_t size = withHeader ? item.header + item.length : item.length;
    if (start + size > file.size()) throw std::runtime_error("offset out of the file: " + derPath);
    return file.substr(start, size);
  };

  // Within a SignerInfo (d=4): the signature OCTET STRING (d=5) and the unsigned attributes
  // under [1] (d=5), each a SEQUENCE (d=6) of its type (d=7) and its SET of values (d=7, d=8).
  auto underUnsigned = [&](size_t i) {
    while (i > 0 && items[i].depth != 5) --i;
    return items[i].type == "cont [ 1 ]";
  };
  std::vector<CmsSignerParts> signers;
  for (size_t i = set + 1; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.depth == 4) {
      signers.emplace_back();
    } else if (signers.empty() || item.depth < 5 || item.depth > 7) {
      continue;
    } else if (item.depth == 5 && item.type == "OCTET STRING") {
      signers.back().signature = bytes(item, false);
    } else if (item.depth == 6 && underUnsigned(i)) {
      ++signers.back().unsignedAttributes;
    } else if (item.depth == 7 && item.type == "OBJECT" && item.value == "id-smime-aa-timeStampToken" &&
               i + 2 < items.size() && items[i + 1].type == "SET" && items[i + 2].depth == 8 &&
               underUnsigned(i)) {
      signers.back().timeStamps.push_back(bytes(items[i + 2], true));
    }
  }
  return signers;
}

}  // namespace jvo_testkit
