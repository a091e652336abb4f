// What the appearance pieces (images, text) write into a form XObject.
#pragma once

#include <string>

namespace JVOPDFCoreLib {

class PDFFormXO;
class PDFObj;

// Enters a reference to `target` under `name` in the form's /Resources
// /<category>, creating both dictionaries when absent. A name already there
// throws PDFException `existsText` (code 3, class cls, method "WriteElement").
void AddFormResource(PDFFormXO* form, const std::wstring& category, const std::wstring& name,
                     PDFObj* target, const char* cls, const char* existsText);

// Appends the text (one byte per character) to the form's decoded content,
// after a line feed when the content is not empty.
void AppendFormContent(PDFFormXO* form, const std::wstring& text);

}  // namespace JVOPDFCoreLib
