// The guarded block of the facade's operations: PDFCoreException passes,
// a failed output file becomes ERR_OUTPUT_FILE, PDFException keeps its code,
// anything else becomes code 6.
#pragma once

#include <exception>

#include "CoreStreams.h"
#include "jvo/pdf/PDFCore.h"

namespace JVOPDFCoreLib {

template <typename Fn>
auto PDFCore::Guarded(const wchar_t* unknownInformation, Fn fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const PDFCoreException&) {
    throw;
  } catch (const OutputFileError& e) {
    HandleOutputFileError(e);
  } catch (PDFException& e) {
    HandlePDFException(e);
  } catch (const std::exception& e) {
    HandleArbitraryError(e);
  } catch (...) {
    HandleError(ERR_GENERAL, unknownInformation);
  }
}

}  // namespace JVOPDFCoreLib
