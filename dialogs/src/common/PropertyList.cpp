/*
 * Builds, checks, writes and reads a tree of property list values in their XML form. The factories
 * set a type tag and the one member that goes with it, and the accessors compare that tag before
 * handing the member out. Writing walks the tree recursively into one string; reading is a
 * recursive descent in which the parsing steps share one cursor, so they must be called in
 * document order. Both directions report trouble by throwing PlistError through Fail, and neither
 * returns a partial result. Real, date and data values can be read but not written.
 */
#include "jvo/dialogs/PropertyList.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace JVODialogs {

PlistValue PlistValue::String(std::string text) {
  PlistValue v;
  v.m_type = Type::String;
  v.m_text = std::move(text);
  return v;
}

PlistValue PlistValue::Integer(int64_t value) {
  PlistValue v;
  v.m_type = Type::Integer;
  v.m_integer = value;
  return v;
}

PlistValue PlistValue::Boolean(bool value) {
  PlistValue v;
  v.m_type = Type::Boolean;
  v.m_boolean = value;
  return v;
}

PlistValue PlistValue::Array(std::vector<PlistValue> items) {
  PlistValue v;
  v.m_type = Type::Array;
  v.m_items = std::move(items);
  return v;
}

PlistValue PlistValue::Dictionary(std::map<std::string, PlistValue> entries) {
  PlistValue v;
  v.m_type = Type::Dictionary;
  v.m_entries = std::move(entries);
  return v;
}

// The type is taken as given and the text is stored unparsed. The reader uses this for real, date
// and data elements.
PlistValue PlistValue::Other(Type type, std::string text) {
  PlistValue v;
  v.m_type = type;
  v.m_text = std::move(text);
  return v;
}

namespace {

[[noreturn]] void Fail(const std::string& what) { throw PlistError("property list: " + what); }

const char* TypeName(PlistValue::Type type) {
  switch (type) {
    case PlistValue::Type::String: return "string";
    case PlistValue::Type::Integer: return "integer";
    case PlistValue::Type::Boolean: return "boolean";
    case PlistValue::Type::Array: return "array";
    case PlistValue::Type::Dictionary: return "dict";
    case PlistValue::Type::Real: return "real";
    case PlistValue::Type::Date: return "date";
    case PlistValue::Type::Data: return "data";
  }
  // Reached by a value that none of the cases names, so an error message can still be built.
  return "?";
}

// The gate in front of the typed accessors. Asking a boolean for its text, for example, throws
// "property list: a boolean where a string was expected".
void Expect(const PlistValue& v, PlistValue::Type type) {
  if (v.type() != type)
    Fail(std::string("a ") + TypeName(v.type()) + " where a " + TypeName(type) + " was expected");
}

}  // namespace

const std::string& PlistValue::text() const {
  // Four types keep their content in m_text. Once this test has passed, the type is known not to
  // be String, so Expect is certain to throw.
  if (m_type != Type::String && m_type != Type::Real && m_type != Type::Date &&
      m_type != Type::Data)
    Expect(*this, Type::String);
  return m_text;
}

int64_t PlistValue::integer() const {
  Expect(*this, Type::Integer);
  return m_integer;
}

bool PlistValue::boolean() const {
  Expect(*this, Type::Boolean);
  return m_boolean;
}

const std::vector<PlistValue>& PlistValue::items() const {
  Expect(*this, Type::Array);
  return m_items;
}

const std::map<std::string, PlistValue>& PlistValue::entries() const {
  Expect(*this, Type::Dictionary);
  return m_entries;
}

// A missing key gives nullptr, but a value that is not a dictionary throws from entries(). The
// pointer leads into this value's own map, so it must not be used after the value is gone or the
// entry is removed.
const PlistValue* PlistValue::find(const std::string& key) const {
  const auto& all = entries();
  auto it = all.find(key);
  return it == all.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// XML 1.0 section 2.2: the characters a document may carry.
bool IsXmlChar(uint32_t c) {
  // The gaps leave out the control characters other than tab, LF and CR, the surrogates, and
  // 0xFFFE and 0xFFFF.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends the text escaped for element content; refuses what is not UTF-8 or not XML.
void AppendEscaped(std::string& out, const std::string& text) {
  // The bytes must be unsigned: with a signed char, a lead byte such as 0xE2 would be negative and
  // pass the ASCII test below.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    size_t n;
    uint32_t cp;
    // The lead byte gives the sequence length and the top bits of the code point; each
    // continuation byte then adds six bits. E2 82 AC starts with 0x2, becomes 0x82, then 0x20AC.
    if (c < 0x80) {
      n = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      n = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4;
      cp = c & 0x07;
    } else {
      Fail("a text that is not UTF-8");
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is never followed past it.
    if (static_cast<size_t>(end - p) < n) Fail("a text that is not UTF-8");
    for (size_t i = 1; i < n; ++i) {
      if ((p[i] & 0xC0) != 0x80) Fail("a text that is not UTF-8");
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Indexed by sequence length: the smallest code point that needs that many bytes. C0 AF
    // decodes to 0x2F, which is below 0x80, so this overlong form is refused.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || (cp >= 0xD800 && cp <= 0xDFFF)) Fail("a text that is not UTF-8");
    if (!IsXmlChar(cp)) Fail("a character that XML cannot carry");
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // A reader would turn a bare CR into LF (XML 1.0 2.11).
      case '\r': out += "&#13;"; break;
      // The source bytes are copied as they stand, which is right only because the whole sequence
      // was validated above.
      default: out.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
  }
}

// Writes one complete value, from its indentation to its final newline. It may throw with the
// string half filled; the caller's string is a local that is then discarded.
void WriteValue(std::string& out, const PlistValue& v, int depth) {
  std::string indent(static_cast<size_t>(depth), '\t');
  out += indent;
  switch (v.type()) {
    case PlistValue::Type::String:
      out += "<string>";
      AppendEscaped(out, v.text());
      out += "</string>\n";
      break;
    case PlistValue::Type::Integer:
      out += "<integer>" + std::to_string(v.integer()) + "</integer>\n";
      break;
    case PlistValue::Type::Boolean:
      out += v.boolean() ? "<true/>\n" : "<false/>\n";
      break;
    case PlistValue::Type::Array:
      if (v.items().empty()) {
        out += "<array/>\n";
        break;
      }
      out += "<array>\n";
      for (const PlistValue& item : v.items()) WriteValue(out, item, depth + 1);
      out += indent + "</array>\n";
      break;
    case PlistValue::Type::Dictionary:
      if (v.entries().empty()) {
        out += "<dict/>\n";
        break;
      }
      out += "<dict>\n";
      // The map iterates in key order, so equal dictionaries give equal text whatever order their
      // entries were added in.
      for (const auto& entry : v.entries()) {
        out += indent + "\t<key>";
        AppendEscaped(out, entry.first);
        out += "</key>\n";
        // One level deeper puts the value at the same indentation as its key, which was written
        // with one extra tab.
        WriteValue(out, entry.second, depth + 1);
      }
      out += indent + "</dict>\n";
      break;
    // Real, date and data end here, so a tree read from a document that contains one of them
    // cannot be written back.
    default:
      Fail(std::string("cannot write a ") + TypeName(v.type()));
  }
}

}  // namespace

std::string WriteXmlPropertyList(const PlistValue& root) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  WriteValue(out, root, 0);
  out += "</plist>\n";
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading: the part of XML 1.0 that property lists use (declaration, comments, processing
// instructions, a document type declaration, elements, character and entity references, CDATA).

namespace {

// Bounds the recursion of Value and with it the stack a document can use up. The root value counts
// as level 1, so a value at level 64 is accepted and one at level 65 is refused.
constexpr int kMaxDepth = 64;

// Between calls the cursor stands on the first unread character, and a method that consumes
// something leaves it just behind. It is never moved back, so one Reader serves for one call of
// Document.
class Reader {
 public:
  explicit Reader(const std::string& doc) : m_doc(doc) {}

  PlistValue Document() {
    // Steps over a UTF-8 byte order mark, which would otherwise be taken for text where the first
    // element is expected.
    if (m_doc.compare(0, 3, "\xEF\xBB\xBF") == 0) m_pos = 3;
    SkipMisc(true);
    Tag tag = ReadStartTag();
    PlistValue root;
    // The plist wrapper is optional: a document whose outermost element is itself a value, such as
    // a dict, is read too.
    if (tag.name == "plist") {
      if (tag.empty) Fail("an empty plist element");
      SkipMisc(false);
      Tag inner = ReadStartTag();
      root = Value(inner, 1);
      SkipMisc(false);
      // A second value inside the wrapper fails here, because only the end tag may follow the
      // first.
      ReadEndTag("plist");
    } else {
      root = Value(tag, 1);
    }
    SkipMisc(false);
    if (m_pos != m_doc.size()) Fail("text after the document's end");
    return root;
  }

 private:
  struct Tag {
    std::string name;
    bool empty = false;
  };

  // Looks without consuming. At the end of the document it is simply false, but a cursor beyond
  // the end would make compare throw, so each advance must stay within the size.
  bool At(const char* s) const { return m_doc.compare(m_pos, std::strlen(s), s) == 0; }

  // The extra test of the character itself is needed because strchr also finds the terminating
  // zero, and a NUL byte would pass for white space.
  void SkipSpace() {
    while (m_pos < m_doc.size() && std::strchr(" \t\r\n", m_doc[m_pos]) && m_doc[m_pos]) ++m_pos;
  }

  void SkipPast(const char* end) {
    size_t at = m_doc.find(end, m_pos);
    if (at == std::string::npos) Fail(std::string("no closing ") + end);
    m_pos = at + std::strlen(end);
  }

  // White space, comments, processing instructions and (in the prolog) the document type.
  void SkipMisc(bool prolog) {
    for (;;) {
      SkipSpace();
      if (At("<?")) {
        SkipPast("?>");
      } else if (At("<!--")) {
        SkipPast("-->");
      } else if (prolog && At("<!DOCTYPE")) {
        // The internal subset, if any, sits between brackets.
        int brackets = 0;
        // A '>' inside the brackets does not end the declaration. In <!DOCTYPE plist [<!ELEMENT a
        // ANY>]> the first one is met at bracket count 1 and passed over, the last at count 0. The
        // loop stops on that character, hence the extra step after it.
        for (;; ++m_pos) {
          if (m_pos >= m_doc.size()) Fail("an unterminated document type");
          char c = m_doc[m_pos];
          if (c == '[') ++brackets;
          if (c == ']') --brackets;
          if (c == '>' && brackets <= 0) break;
        }
        ++m_pos;
      } else {
        return;
      }
    }
  }

  std::string Name() {
    size_t start = m_pos;
    while (m_pos < m_doc.size() && !std::strchr(" \t\r\n/>", m_doc[m_pos])) ++m_pos;
    if (m_pos == start) Fail("a tag without a name");
    return m_doc.substr(start, m_pos - start);
  }

  // Leaves the cursor behind the '>'. When the returned tag is marked empty, no end tag follows
  // and the caller must not try to read one.
  Tag ReadStartTag() {
    // Refusing "</" here is what catches a key without a value: after it, the dictionary's end tag
    // stands where an element must start.
    if (!At("<") || At("</")) Fail("an element was expected");
    ++m_pos;
    Tag tag;
    tag.name = Name();
    // Attributes are not used by any value; skip them, quotes respected.
    for (;;) {
      if (m_pos >= m_doc.size()) Fail("an unterminated tag");
      char c = m_doc[m_pos];
      // A quoted value is jumped over as a whole, so a '>' or "/>" inside it does not end the tag.
      if (c == '"' || c == '\'') {
        size_t close = m_doc.find(c, m_pos + 1);
        if (close == std::string::npos) Fail("an unterminated attribute");
        m_pos = close + 1;
      } else if (c == '>') {
        ++m_pos;
        return tag;
      } else if (c == '/' && m_pos + 1 < m_doc.size() && m_doc[m_pos + 1] == '>') {
        m_pos += 2;
        tag.empty = true;
        return tag;
      } else {
        ++m_pos;
      }
    }
  }

  void ReadEndTag(const std::string& name) {
    if (!At("</")) Fail("</" + name + "> was expected");
    m_pos += 2;
    if (Name() != name) Fail("</" + name + "> was expected");
    SkipSpace();
    if (!At(">")) Fail("an unterminated end tag");
    ++m_pos;
  }

  // The inverse of the decoding in AppendEscaped: 0x20AC falls in the three-byte range and becomes
  // E2 82 AC. A reference such as &#0; is refused first.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (!IsXmlChar(cp)) Fail("a character reference to a character XML cannot carry");
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Character data up to the next tag, with references resolved, comments skipped and CDATA
  // sections taken as they are.
  std::string Text() {
    std::string out;
    while (m_pos < m_doc.size()) {
      // CDATA sections and comments also start with '<', so both must be tested before the plain
      // '<' that ends the text. That last '<' is left unread for ReadEndTag, which therefore
      // refuses a child element inside a leaf.
      if (At("<![CDATA[")) {
        m_pos += 9;
        size_t end = m_doc.find("]]>", m_pos);
        if (end == std::string::npos) Fail("an unterminated CDATA section");
        out.append(m_doc, m_pos, end - m_pos);
        m_pos = end + 3;
      } else if (At("<!--")) {
        SkipPast("-->");
      } else if (m_doc[m_pos] == '<') {
        return out;
      } else if (m_doc[m_pos] == '&') {
        size_t semi = m_doc.find(';', m_pos);
        // Leaves at most 11 characters between '&' and ';', so a stray ampersand is not paired
        // with a semicolon far away.
        if (semi == std::string::npos || semi - m_pos > 12) Fail("a malformed reference");
        std::string ref = m_doc.substr(m_pos + 1, semi - m_pos - 1);
        m_pos = semi + 1;
        if (ref == "amp") out += '&';
        else if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "quot") out += '"';
        else if (ref == "apos") out += '\'';
        else if (ref.size() > 1 && ref[0] == '#') {
          bool hex = ref[1] == 'x';
          // For &#x41; the digits start after "#x" and are read in base 16, giving 65, the letter
          // A; for &#65; they start after "#".
          const char* digits = ref.c_str() + (hex ? 2 : 1);
          if (!*digits) Fail("a malformed character reference");
          char* endp = nullptr;
          unsigned long cp = std::strtoul(digits, &endp, hex ? 16 : 10);
          // All digits must have been used. A number too large for strtoul comes back as ULONG_MAX
          // and so fails the range test as well.
          if (*endp || cp > 0x10FFFF) Fail("a malformed character reference");
          // Appended without line end conversion, so a CR that the writer stored as &#13; comes
          // back as a CR.
          AppendUtf8(out, static_cast<uint32_t>(cp));
        } else {
          Fail("an unknown entity &" + ref + ";");
        }
      } else {
        // A bare CR, or CR LF, is a line end (XML 1.0 2.11).
        if (m_doc[m_pos] == '\r') {
          out += '\n';
          if (m_pos + 1 < m_doc.size() && m_doc[m_pos + 1] == '\n') ++m_pos;
        } else {
          out += m_doc[m_pos];
        }
        ++m_pos;
      }
    }
    Fail("an unterminated element");
  }

  // The text content of a leaf element whose start tag has been read.
  std::string LeafText(const Tag& tag) {
    // An empty tag such as <string/> has no end tag to consume. For an integer the empty text is
    // then refused by ParseInteger.
    if (tag.empty) return {};
    std::string text = Text();
    ReadEndTag(tag.name);
    return text;
  }

  static int64_t ParseInteger(const std::string& text) {
    std::string t = text;
    size_t b = t.find_first_not_of(" \t\r\n");
    size_t e = t.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) Fail("an empty integer");
    t = t.substr(b, e - b + 1);
    bool negative = false;
    size_t i = 0;
    if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
    int base = 10;
    if (t.compare(i, 2, "0x") == 0 || t.compare(i, 2, "0X") == 0) {
      base = 16;
      i += 2;
    }
    // Catches a lone sign or a bare "0x", which leave no digits.
    if (i >= t.size()) Fail("a malformed integer");
    // strtoull would itself accept blanks, a second sign or trailing letters, and no end pointer
    // is asked for below, so each character is checked first.
    for (size_t k = i; k < t.size(); ++k) {
      bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(t[k])) != 0
                           : (t[k] >= '0' && t[k] <= '9');
      if (!ok) Fail("a malformed integer");
    }
    // strtoull sets errno only on failure; an ERANGE left from earlier would look like an overflow
    // here.
    errno = 0;
    unsigned long long magnitude = std::strtoull(t.c_str() + i, nullptr, base);
    if (errno == ERANGE || magnitude > (negative ? 9223372036854775808ULL : 9223372036854775807ULL))
      Fail("an integer out of range");
    // The magnitude 2^63 has no positive int64_t counterpart, so it cannot be converted and then
    // negated like the others.
    if (negative) return magnitude == 9223372036854775808ULL ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
  }

  // Expects the start tag to be read already and returns with the cursor behind the matching end
  // tag. Arrays and dictionaries call it again for their members, one level deeper.
  PlistValue Value(const Tag& tag, int depth) {
    if (depth > kMaxDepth) Fail("nesting too deep");
    const std::string& n = tag.name;
    if (n == "string") return PlistValue::String(LeafText(tag));
    if (n == "integer") return PlistValue::Integer(ParseInteger(LeafText(tag)));
    if (n == "true" || n == "false") {
      if (!tag.empty) {
        // Accepts <true></true>, also with white space or comments between the tags; other content
        // fails at the end tag.
        SkipMisc(false);
        ReadEndTag(n);
      }
      return PlistValue::Boolean(n == "true");
    }
    if (n == "real") return PlistValue::Other(PlistValue::Type::Real, LeafText(tag));
    if (n == "date") return PlistValue::Other(PlistValue::Type::Date, LeafText(tag));
    if (n == "data") return PlistValue::Other(PlistValue::Type::Data, LeafText(tag));
    if (n == "array") {
      std::vector<PlistValue> items;
      if (!tag.empty) {
        for (;;) {
          SkipMisc(false);
          // Any end tag leaves the loop; ReadEndTag then insists that it is this array's own.
          if (At("</")) break;
          items.push_back(Value(ReadStartTag(), depth + 1));
        }
        ReadEndTag("array");
      }
      return PlistValue::Array(std::move(items));
    }
    if (n == "dict") {
      std::map<std::string, PlistValue> entries;
      if (!tag.empty) {
        for (;;) {
          SkipMisc(false);
          if (At("</")) break;
          Tag key = ReadStartTag();
          if (key.name != "key") Fail("a dictionary value without its key");
          std::string name = LeafText(key);
          SkipMisc(false);
          PlistValue value = Value(ReadStartTag(), depth + 1);
          // Assignment rather than insertion: when a key occurs twice, the later value replaces
          // the earlier one.
          entries[name] = std::move(value);
        }
        ReadEndTag("dict");
      }
      return PlistValue::Dictionary(std::move(entries));
    }
    Fail("an unknown element <" + n + ">");
  }

  // A reference, not a copy, so the document must outlive the reader. ReadXmlPropertyList ensures
  // this by using a temporary reader within one expression.
  const std::string& m_doc;
  size_t m_pos = 0;
};

}  // namespace

PlistValue ReadXmlPropertyList(const std::string& document) {
  return Reader(document).Document();
}

}  // namespace JVODialogs
