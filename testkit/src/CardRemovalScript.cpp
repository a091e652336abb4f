#include "jvo_testkit/CardRemovalScript.h"

#include <cstdio>
#include <utility>

namespace jvo_testkit {

namespace {

std::string RvText(CK_RV rv) {
  switch (rv) {
    case CKR_OK: return "CKR_OK";
    case CKR_DEVICE_REMOVED: return "CKR_DEVICE_REMOVED";
    case CKR_TOKEN_NOT_PRESENT: return "CKR_TOKEN_NOT_PRESENT";
    case CKR_SESSION_HANDLE_INVALID: return "CKR_SESSION_HANDLE_INVALID";
    case CKR_SESSION_CLOSED: return "CKR_SESSION_CLOSED";
    case CKR_OBJECT_HANDLE_INVALID: return "CKR_OBJECT_HANDLE_INVALID";
    case CKR_USER_NOT_LOGGED_IN: return "CKR_USER_NOT_LOGGED_IN";
    case CKR_USER_ALREADY_LOGGED_IN: return "CKR_USER_ALREADY_LOGGED_IN";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(rv));
      return text;
    }
  }
}

}  // namespace

std::vector<std::string> CardRemovalAnswers(CK_FUNCTION_LIST* f, const std::string& pin, const CardHand& hand) {
  std::vector<std::string> out;
  auto add = [&](const std::string& step, const std::string& answer) { out.push_back(step + ": " + answer); };
  auto slotList = [&]() {
    CK_ULONG n = 0;
    CK_RV rv = f->C_GetSlotList(CK_TRUE, nullptr, &n);
    std::vector<CK_SLOT_ID> ids(n);
    if (rv == CKR_OK && n) rv = f->C_GetSlotList(CK_TRUE, ids.data(), &n);
    ids.resize(rv == CKR_OK ? n : 0);
    return std::make_pair(rv, ids);
  };
  const auto first = slotList();
  if (first.first != CKR_OK || first.second.empty()) {
    add("slot list", RvText(first.first) + ", no slot");
    return out;
  }
  const CK_SLOT_ID slot = first.second[0];
  auto listed = [&]() -> std::string {
    const auto now = slotList();
    if (now.first != CKR_OK) return RvText(now.first);
    if (now.second.empty()) return "CKR_OK, no slot";
    return now.second == std::vector<CK_SLOT_ID>{slot} ? "CKR_OK, the same slot" : "CKR_OK, other slots";
  };
  auto open = [&](CK_SESSION_HANDLE& h) {
    h = CK_INVALID_HANDLE;
    return RvText(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h));
  };
  auto login = [&](CK_SESSION_HANDLE h) {
    return RvText(f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                           pin.size()));
  };
  auto logout = [&](CK_SESSION_HANDLE h) { return RvText(f->C_Logout(h)); };
  auto tokenInfo = [&]() {
    CK_TOKEN_INFO info;
    return RvText(f->C_GetTokenInfo(slot, &info));
  };
  auto session = [&](CK_SESSION_HANDLE h) -> std::string {
    CK_SESSION_INFO info{};
    const CK_RV rv = f->C_GetSessionInfo(h, &info);
    if (rv != CKR_OK) return RvText(rv);
    return info.state == CKS_RW_PUBLIC_SESSION ? "CKR_OK, public"
           : info.state == CKS_RW_USER_FUNCTIONS ? "CKR_OK, user"
                                                 : "CKR_OK, state " + std::to_string(info.state);
  };
  auto find = [&](CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls, CK_OBJECT_HANDLE* found) -> std::string {
    CK_ATTRIBUTE search = {CKA_CLASS, &cls, sizeof cls};
    CK_RV rv = f->C_FindObjectsInit(h, &search, 1);
    if (rv != CKR_OK) return RvText(rv);
    CK_OBJECT_HANDLE objects[4];
    CK_ULONG n = 0;
    rv = f->C_FindObjects(h, objects, 4, &n);
    const CK_RV final = f->C_FindObjectsFinal(h);
    if (rv != CKR_OK || final != CKR_OK) return RvText(rv != CKR_OK ? rv : final);
    if (n && found) *found = objects[0];
    return "CKR_OK, " + std::to_string(n) + " found";
  };
  auto attribute = [&](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object) {
    unsigned char id[128];
    CK_ATTRIBUTE a = {CKA_ID, id, sizeof id};
    return RvText(f->C_GetAttributeValue(h, object, &a, 1));
  };
  auto sign = [&](CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key) -> std::string {
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    const CK_RV rv = f->C_SignInit(h, &mechanism, key);
    if (rv != CKR_OK) return "C_SignInit " + RvText(rv);
    unsigned char data[] = "signed", signature[1024];
    CK_ULONG length = sizeof signature;
    return "C_SignInit CKR_OK, C_Sign " + RvText(f->C_Sign(h, data, sizeof data - 1, signature, &length));
  };

  CK_SESSION_HANDLE before, meanwhile, after, outside, none, back;
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE, certificate = CK_INVALID_HANDLE;
  add("open a session", open(before));
  add("login", login(before));
  add("find the private key", find(before, CKO_PRIVATE_KEY, &key));
  add("find the certificate", find(before, CKO_CERTIFICATE, &certificate));
  add("logout", logout(before));

  hand.takeOut();
  hand.putBack();
  add("put back: token info", tokenInfo());
  add("put back: the session from before", session(before));
  add("put back: find the private key on it", find(before, CKO_PRIVATE_KEY, nullptr));
  add("put back: read the certificate from before on it", attribute(before, certificate));
  add("put back: login on it", login(before));
  add("put back: open a session", open(meanwhile));
  add("put back: the new session", session(meanwhile));
  add("put back: login on it", login(meanwhile));
  add("put back: sign on it", sign(meanwhile, key));
  add("put back: logout on it", logout(meanwhile));

  add("slot list", listed());
  add("then: the session from before", session(before));
  add("then: the session opened meanwhile", session(meanwhile));
  add("then: close the session from before", RvText(f->C_CloseSession(before)));
  add("then: open a session", open(after));
  add("then: login", login(after));
  add("then: find the private key", find(after, CKO_PRIVATE_KEY, &key));
  add("then: sign", sign(after, key));
  add("then: logout", logout(after));

  hand.takeOut();
  add("taken out: token info", tokenInfo());
  add("taken out: the session from before", session(after));
  add("taken out: open a session", open(outside));
  add("taken out: login on it", login(outside));
  add("taken out: slot list", listed());
  add("then: the session from before", session(after));
  add("then: open a session", open(none));

  hand.putBack();
  add("put back: open a session", open(back));
  add("put back: login", login(back));
  add("put back: logout", logout(back));
  add("put back: close the session", RvText(f->C_CloseSession(back)));
  return out;
}

std::vector<std::string> OpenScRemovalAnswers() {
  return {
      "open a session: CKR_OK",
      "login: CKR_OK",
      "find the private key: CKR_OK, 1 found",
      "find the certificate: CKR_OK, 1 found",
      "logout: CKR_OK",
      // Taken out and put back: the module has not looked at the card since. It answers from what
      // it knew, opens sessions, and every call that reaches the card fails.
      "put back: token info: CKR_OK",
      "put back: the session from before: CKR_OK, public",
      "put back: find the private key on it: CKR_OK, 0 found",
      "put back: read the certificate from before on it: CKR_OK",
      "put back: login on it: CKR_DEVICE_REMOVED",
      "put back: open a session: CKR_OK",
      "put back: the new session: CKR_OK, public",
      "put back: login on it: CKR_DEVICE_REMOVED",
      "put back: sign on it: C_SignInit CKR_OK, C_Sign CKR_DEVICE_REMOVED",
      "put back: logout on it: CKR_USER_NOT_LOGGED_IN",
      // Asked about its slots, it looks: the sessions from before are gone, the card is back in
      // the same slot.
      "slot list: CKR_OK, the same slot",
      "then: the session from before: CKR_SESSION_HANDLE_INVALID",
      "then: the session opened meanwhile: CKR_SESSION_HANDLE_INVALID",
      "then: close the session from before: CKR_SESSION_HANDLE_INVALID",
      "then: open a session: CKR_OK",
      "then: login: CKR_OK",
      "then: find the private key: CKR_OK, 1 found",
      "then: sign: C_SignInit CKR_OK, C_Sign CKR_OK",
      "then: logout: CKR_OK",
      // Taken out: the same until it looks; then no token.
      "taken out: token info: CKR_OK",
      "taken out: the session from before: CKR_OK, public",
      "taken out: open a session: CKR_OK",
      "taken out: login on it: CKR_DEVICE_REMOVED",
      "taken out: slot list: CKR_OK, no slot",
      "then: the session from before: CKR_SESSION_HANDLE_INVALID",
      "then: open a session: CKR_TOKEN_NOT_PRESENT",
      // Having seen it out, it looks again when a session is opened.
      "put back: open a session: CKR_OK",
      "put back: login: CKR_OK",
      "put back: logout: CKR_OK",
      "put back: close the session: CKR_OK",
  };
}

}  // namespace jvo_testkit
