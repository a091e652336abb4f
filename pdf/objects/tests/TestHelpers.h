// Small checks shared by the object model's tests.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/PDFObj.h"

namespace jvo_pdf_test {

// Encodes at `start` and checks the encoding protocol's offset and size.
inline std::string Encoded(JVOPDFCoreLib::PDFObj* obj, unsigned long start = 0) {
  unsigned long offset = start;
  auto b = obj->Encode(offset);
  EXPECT_EQ(offset, start + b.size());
  EXPECT_EQ(obj->GetByteSize(), b.size());
  return std::string(b.begin(), b.end());
}

// Expects fn to throw a PDFException with this text, code, class and method.
template <typename Fn>
void ExpectPDFException(Fn fn, const std::string& text, JVOPDFCoreLib::e_errCodes code,
                        const std::string& cls, const std::string& method) {
  try {
    fn();
    ADD_FAILURE() << "no exception, expected " << text << " from " << method;
  } catch (const JVOPDFCoreLib::PDFException& e) {
    EXPECT_EQ(e.what(), text);
    EXPECT_EQ(e.GetErrCode(), code) << text;
    EXPECT_EQ(e.GetSourceClass(), cls) << text;
    EXPECT_EQ(e.GetSourceMethod(), method) << text;
  }
}

// Expects fn to throw the message-only exception type with this text.
template <typename Exception, typename Fn>
void ExpectMessage(Fn fn, const std::string& text) {
  try {
    fn();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const Exception& e) {
    EXPECT_EQ(e.what(), text);
  }
}

// The files in a folder (none when it does not exist), hidden ones left out.
inline std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return files;
}

}  // namespace jvo_pdf_test
