// Page access of PDFDoc: the page count and page n of the page tree.
#include "jvo/pdf/PDFDoc.h"

#include <algorithm>
#include <limits>

#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDictionary.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFPage.h"

namespace JVOPDFCoreLib {

namespace {

// Real page trees are a few levels deep; a deeper one is damaged.
const size_t kMaxTreeDepth = 256;

[[noreturn]] void PagesFailLogged(const char* message, const char* method) {
  throw PDFException(message, ERR_MALFORMED_PDF, "PDFDoc", method, nullptr).LogErr();
}

}  // namespace

int PDFDoc::GetPageCount() {
  m_logger->Info("Entering <GetPageCount>");
  CheckIs();
  PDFDictionary* root = GetRoot(-1);
  PDFObj* pagesEntry = root->GetDictEntry(L"Pages");
  if (!pagesEntry || !PDFObjHelper::IsTypeof<PDFDictionary>(pagesEntry, this, 0))
    PagesFailLogged("Pages dictionary not found", "GetPageCount");
  PDFDictionary* pages = PDFDictionary::ResolveDictionary(pagesEntry, this, true);
  PDFObj* countEntry = pages->GetDictEntry(L"Count");
  if (!countEntry || !PDFObjHelper::IsTypeof<PDFInteger>(countEntry, this, 0))
    PagesFailLogged("Page count object not found", "GetPageCount");
  const int count = PDFInteger::ResolveInteger(countEntry, this)->GetValue();
  CheckCount(count, "GetPageCount");
  m_logger->Debug("Exiting <GetPageCount>");
  return count;
}

void PDFDoc::CheckCount(int count, const char* method) {
  // Every page is an object of its own: more pages than objects, or fewer
  // than none, is a damaged tree.
  if (count < 0 || static_cast<unsigned int>(count) > m_xrefTable.GetLastObjNum(-1))
    PagesFailLogged("Page count of the page tree is out of range", method);
}

PDFPage* PDFDoc::GetPage(int n, int revision) {
  m_logger->Info("Entering <GetPage>");
  if (n < 1) return nullptr;
  PDFDictionary* root = GetRoot(revision);
  PDFPageTreeNode* node = root->GetDictEntryResolved<PDFPageTreeNode>(L"Pages");
  int counter = 1;
  std::set<PDFPageTreeNode*> visited;
  return ExplorePageTreeNode(n, counter, node, visited, 0);
}

bool PDFDoc::IsPage(PDFObj* obj) { return IsDictOfType(obj, L"Page"); }

bool PDFDoc::IsPageTreeNode(PDFObj* obj) { return IsDictOfType(obj, L"Pages"); }

PDFPage* PDFDoc::ExplorePageTreeNode(int n, int& counter, PDFPageTreeNode* node,
                                     std::set<PDFPageTreeNode*>& visited, size_t depth) {
  static const char kMethod[] = "ExplorePageTreeNode";
  m_logger->Info("Entering <ExplorePageTreeNode>");
  if (!node) PagesFailLogged("Root pages tree node doesn't exists or has bad object type", kMethod);
  if (!IsPageTreeNode(node)) PagesFailLogged("Node is not a Page Tree node", kMethod);
  if (depth >= kMaxTreeDepth) PagesFailLogged("Page Tree is nested too deeply", kMethod);

  const int count = node->GetCount();
  CheckCount(count, kMethod);
  // The whole subtree is skipped unread when page n is not in it.
  if (n < counter || static_cast<long long>(n) >= static_cast<long long>(counter) + count) {
    counter = static_cast<int>(std::min<long long>(static_cast<long long>(counter) + count,
                                                   std::numeric_limits<int>::max()));
    return nullptr;
  }
  PDFArray* kidsArray = nullptr;
  try {
    kidsArray = node->GetKids();
  } catch (const PDFException&) {
    kidsArray = nullptr;
  }
  if (!kidsArray) PagesFailLogged("Node contains bad Kids array", kMethod);
  const std::vector<PDFObj*> kids = kidsArray->GetValue();
  // A node whose kids were read already in this lookup (one that contains
  // itself, or a kid given twice) is a damaged tree: reading it again could
  // make a few nodes cost a walk over billions.
  if (!visited.insert(node).second) PagesFailLogged("Page Tree contains a node twice", kMethod);

  // Page n nearer the end of a node: when its position holds a page and the
  // kids behind that position hold exactly the pages behind n, it is page n
  // whatever the kids before it hold, so only the kids behind are read. The
  // last page (the one signatures go on) costs one lookup this way instead
  // of a walk over every earlier kid.
  const long long index = static_cast<long long>(n) - counter;
  const long long size = static_cast<long long>(kids.size());
  const long long pagesBehind = static_cast<long long>(counter) + count - 1 - n;
  if (index < size && size - 1 - index < index && IsPage(kids[static_cast<size_t>(index)])) {
    long long behind = 0;
    for (long long i = index + 1; i < size && behind <= pagesBehind; ++i) {
      PDFObj* kid = kids[static_cast<size_t>(i)];
      if (IsPage(kid))
        ++behind;
      else if (IsPageTreeNode(kid))
        behind += std::max(0, PDFPageTreeNode::ResolvePageTreeNode(kid, this)->GetCount());
    }
    if (behind == pagesBehind) {
      counter = n;
      return PDFPage::ResolvePage(kids[static_cast<size_t>(index)], this);
    }
  }

  for (PDFObj* kid : kids) {
    if (IsPage(kid)) {
      if (counter == n) return PDFPage::ResolvePage(kid, this);
      ++counter;
    } else if (IsPageTreeNode(kid)) {
      PDFPage* page = ExplorePageTreeNode(
          n, counter, PDFPageTreeNode::ResolvePageTreeNode(kid, this), visited, depth + 1);
      if (page) return page;
    } else {
      m_logger->Warn("Page Tree contains unkown object !!");
    }
  }
  m_logger->Warn("Count in Page Tree Node has probably bad value.");
  return nullptr;
}

}  // namespace JVOPDFCoreLib
