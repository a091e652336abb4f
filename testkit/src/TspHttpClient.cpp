/*
 * Sends a request body by HTTP POST through HttpPost and turns each failure into a TspException
 * with its own code; the pointer overload of Post wraps its arguments and hands them to the other
 * one, and both forms of Get only throw.
 */
#include "jvo_testkit/TspHttpClient.h"

#include <stdexcept>
#include <string>

#include "jvo/tsp/TspException.h"
#include "jvo/tsp/Utils.h"
#include "jvo_testkit/TsaServer.h"

namespace jvo_testkit {

using JVOTsp2Lib::StlStringW;
using JVOTsp2Lib::TspArray;
using JVOTsp2Lib::TspException;

namespace {

std::string Narrow(const StlStringW& s) { return JVOTsp2Lib::Utils::WideChar2String(s.c_str(), false); }

}  // namespace

TspArray<unsigned char> TspHttpClient::Get(StlStringW) {
  TspException::Throw(JVOTsp2Lib::TSP_INTERNAL_ERROR, L"GET is not used");
}

TspArray<unsigned char> TspHttpClient::Get(const wchar_t*) {
  TspException::Throw(JVOTsp2Lib::TSP_INTERNAL_ERROR, L"GET is not used");
}

TspArray<unsigned char> TspHttpClient::Post(const wchar_t* url, const unsigned char* body, unsigned int size) {
  return Post(StlStringW(url), TspArray<unsigned char>(body, size));
}

TspArray<unsigned char> TspHttpClient::Post(StlStringW url, TspArray<unsigned char> body) {
  // Counted before the checks, so a call refused for an empty URL or content type counts too.
  ++posts;
  // Clears the status of an earlier call; it stays 0 unless a reply other than 200 arrives, so
  // after a 404 it reads 404, but after a 200 or a failed connection 0.
  SetLastHttpStatus(0);
  if (url.empty() || GetRequestContentType().empty()) TspException::Throw(JVOTsp2Lib::TSP_BAD_PARAMETER, nullptr);
  HttpReply reply;
  try {
    reply = HttpPost(Narrow(url), Narrow(GetRequestContentType()),
                     std::string(reinterpret_cast<const char*>(body.GetData()), body.GetSize()));
  } catch (const std::runtime_error&) {
    TspException::Throw(JVOTsp2Lib::TSP_SERVER_COMMUNICATION_ERROR, nullptr);
  }
  if (reply.status != 200) {
    SetLastHttpStatus(reply.status);
    TspException::Throw(JVOTsp2Lib::TSP_HTTP_UNEXPECTED_STATUS, nullptr);
  }
  // An empty expected type accepts any reply; otherwise the match is exact, so an added parameter
  // such as a charset is refused.
  if (!GetReplyContentType().empty() && reply.contentType != Narrow(GetReplyContentType()))
    TspException::Throw(JVOTsp2Lib::TSP_UNEXPECTED_RESPONSE, nullptr);
  return TspArray<unsigned char>(reinterpret_cast<const unsigned char*>(reply.body.data()), reply.body.size());
}

}  // namespace jvo_testkit
