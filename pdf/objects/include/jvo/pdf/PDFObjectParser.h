// Builds objects of the PDF object model from the tokens of an input stream.
#pragma once

#include <istream>

#include "jvo/pdf/PDFTokenizer.h"

namespace JVOPDFCoreLib {

class PDFDoc;
class PDFObj;
class PDFStreamContent;

class PDFObjectParser {
 public:
  // Levels of arrays and dictionaries inside one another that one thread's
  // parses in progress may open together.
  static const int kMaxNestingDepth = 500;
  // Parses in progress at once in one thread (each reference resolved while
  // parsing may parse another object).
  static const int kMaxNestedParses = 200;

  // Nothing is read yet. The stream and the document are not owned.
  PDFObjectParser(std::istream* stream, PDFDoc* doc, int revision);
  PDFObjectParser(const PDFObjectParser&) = delete;
  PDFObjectParser& operator=(const PDFObjectParser&) = delete;

  // One value at the offset (new, owned by the caller); null when only white
  // space is left there. With restore, the stream goes back where it stood.
  PDFObj* ParseDirectObject(unsigned int offset, bool restore);
  // The next value after the previous one.
  PDFObj* ParseDirectObjectFromCurrentPos();
  // "N G obj" and one value at the offset, decrypted when asked and the
  // document is encrypted; null when no object header stands there.
  PDFObj* ParseIndirectObject(unsigned int offset, bool restore, bool decrypt);
  // Whether "N G obj" with this object number stands at the offset.
  bool IsObjNumCorrect(unsigned int offset, unsigned int objNum);
  // The two in one reading: the object at the offset when "objNum G obj" stands there (null for
  // a negative G or no value); `numbered` is false (and the result null) when it does not. The
  // stream goes back where it stood.
  PDFObj* ParseNumberedObject(unsigned int offset, unsigned int objNum, bool decrypt, bool& numbered);
  // From then on a stream comes with its dictionary alone: its data is not read (for readers of
  // the dictionary; such a stream is none of the document's); dictionaries and streams are of
  // no typed class. Its size runs through "endstream" when that follows where its /Length ends,
  // as a whole reading finds it; else through its dictionary, and StreamLeftOpen tells where its
  // data begins.
  void SkipStreamData() { m_skipStreamData = true; }
  // Of the last stream read without its data: where the data begins when no "endstream" follows
  // it where its /Length ends (a reading of the stream fails); 0 when it does.
  unsigned int StreamLeftOpen() const { return m_streamLeftOpen; }

 private:
  void CheckIs();
  PDFObj* ParseDirectObject();
  PDFObj* ParseIndirectObject(bool decrypt);
  // The value after an object's header, made that object.
  PDFObj* ParseIndirectValue(const PDFToken& num, int generation, bool decrypt);
  PDFObj* ParseDictionary(PDFToken& open);
  PDFObj* ParseArray(PDFToken& open);
  PDFObj* ParseXRefSection(PDFToken& open);
  PDFObj* ParseStartxref(PDFToken& open);
  // A stream's data skipped (its dictionary ends at `dictEnd`): where "endstream" ends after
  // it, or 0.
  unsigned int SkipStream(PDFStreamContent& stream, unsigned int dictEnd);

  PDFDoc* m_doc;
  std::istream* m_stream;
  PDFTokenizer m_tokenizer;
  [[maybe_unused]] int m_revision;  // as given; parsing does not depend on it
  bool m_skipStreamData = false;
  unsigned int m_streamLeftOpen = 0;
};

}  // namespace JVOPDFCoreLib
