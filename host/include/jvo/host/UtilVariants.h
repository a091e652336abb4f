// The browser plug-in's and the dialogs' utility classes: the host's helpers with the members
// each program offers. Their wide GetFolderPath looks for a backslash (the dialogs' narrow one
// too), so it gives the empty text for every path without one.
#pragma once

#include "jvo/host/UtilBase.h"

namespace jvo {
namespace hostutil {

// The plug-in's TUtil derives from this and adds its logging set-up.
class PluginUtil : private BasicUtil<'/', L'\\'> {
  typedef BasicUtil<'/', L'\\'> Base;

 public:
  using Base::Apostrophies;
  using Base::base64_chars;
  using Base::Base64Decode;
  using Base::Base64Encode;
  using Base::Bin2HexStr;
  using Base::FromCodepage2UTF8;
  using Base::FromUTF82Codepage;
  using Base::GetFolderPath;
  using Base::is_base64;
  using Base::LoadFile;
  using Base::MultiByte2WideChar;
  using Base::SaveToFile;
  using Base::ShrinkBinaryFile;
  using Base::SplitString;
  using Base::ToUpper;
  using Base::Unescape;
  using Base::WideChar2String;
};

}  // namespace hostutil
}  // namespace jvo

namespace JVODialogs {

class Util : private jvo::hostutil::BasicUtil<'\\', L'\\'> {
  typedef jvo::hostutil::BasicUtil<'\\', L'\\'> Base;

 public:
  using Base::Apostrophies;
  using Base::base64_chars;
  using Base::Base64Decode;
  using Base::Base64Encode;
  using Base::FromCodepage2UTF8;
  using Base::FromUTF82Codepage;
  using Base::GetFolderPath;
  using Base::is_base64;
  using Base::LoadFile;
  using Base::MultiByte2WideChar;
  using Base::SaveToFile;
  using Base::ShrinkBinaryFile;
  using Base::SplitString;
  using Base::ToUpper;
  using Base::Unescape;
  using Base::WideChar2String;
};

}  // namespace JVODialogs
