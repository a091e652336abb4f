/*
 * Hands arbitrary bytes to the libcurl client as a peer's whole reply, setting them on the shared
 * peer before a GET and then a POST fetch them.
 */
#include "HttpReplyFuzzTarget.h"

#include <string>

#include "jvo/host/http/CurlHttpClient.h"
#include "jvo/host/http/HttpException.h"
#include "jvo_testkit/ReplyPeer.h"

namespace host_http_reply_test {

int HostHttpReplyFuzzOne(const uint8_t* data, size_t size) {
  jvo_testkit::ReplyPeer& peer = jvo_testkit::ReplyPeer::Get();
  peer.SetReply(std::string(reinterpret_cast<const char*>(data), size));
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(peer.Port()) + L"/library";
  for (const bool post : {false, true}) {
    // A new client for each request, so the content types set for the POST never affect a GET.
    JVOHttp::CurlHttpClient client;
    client.SetConnectionTimeout(2);
    client.SetTimeout(2);
    // With the 2 s limits, 1 MiB keeps a single input from taking long.
    client.SetMaxBodySize(1 << 20);
    try {
      HttpResponse response;
      if (post) {
        client.SetContentType(L"application/json");
        client.SetExpectedContentType(L"application/json");
        const unsigned char body[] = {'{', '}'};
        response = client.Post(url.c_str(), body, sizeof(body));
      } else {
        response = client.Get(url.c_str());
      }
      response.GetStatus();
      response.GetBody().GetSize();
    } catch (const JVOHttp::HttpException&) {
    }
  }
  return 0;
}

}  // namespace host_http_reply_test
