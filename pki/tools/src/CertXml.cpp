// The XML description of a certificate, through libxml2's text writer. Built into the engine's
// library (the card provider gives the card number and the key container).
#include <libxml/xmlwriter.h>

#include <memory>
#include <stdexcept>

#include "jvo/crypt/X509Certificate.h"
#include "jvo/pki/ErrorInfo.h"
#include "jvo/pki/Openssl.h"
#include "jvo/pki/PkiTools.h"
#include "jvo/pki/engine/Pkcs11CSP.h"

namespace JVOPkiLib {

namespace {

// Any failure abandons the document.
struct Abandon {};

// Holds the libxml2 buffer and the text writer that fills it. Calls must follow the document's
// order: Start, then nested Open and Close, then Finish once. A failing call throws Abandon, so
// the code that builds the document needs no checks of its own.
class Writer {
 public:
  Writer() : buffer(xmlBufferCreate()), writer(buffer ? xmlNewTextWriterMemory(buffer, 0) : nullptr) {
    if (!writer) throw Abandon();
  }
  ~Writer() {
    if (writer) xmlFreeTextWriter(writer);  // flushes into the buffer
    if (buffer) xmlBufferFree(buffer);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  static void Check(int rc) {
    // The writer's functions return a byte count or -1, so 0 is a success.
    if (rc < 0) throw Abandon();
  }
  void Start() {
    Check(xmlTextWriterStartDocument(writer, nullptr, "UTF-8", nullptr));
    Check(xmlTextWriterSetIndent(writer, 1));
    Check(xmlTextWriterSetIndentString(writer, BAD_CAST "  "));
  }
  void Open(const char* name) { Check(xmlTextWriterStartElement(writer, BAD_CAST name)); }
  void Close() { Check(xmlTextWriterEndElement(writer)); }
  void Attribute(const char* name, int value) {
    Check(xmlTextWriterWriteFormatAttribute(writer, BAD_CAST name, "%d", value));
  }
  void Attribute(const char* name, const std::string& value) {
    // The value goes in as an argument of %s and not as the format, so a percent sign in a
    // certificate's text stays plain text.
    Check(xmlTextWriterWriteFormatAttribute(writer, BAD_CAST name, "%s", value.c_str()));
  }
  void Text(const std::string& text) { Check(xmlTextWriterWriteString(writer, BAD_CAST text.c_str())); }
  void Element(const char* name, const std::string& text) {
    Open(name);
    Text(text);
    Close();
  }
  std::string Finish() {
    // Ending the document closes the elements still open. The writer is then freed before the
    // buffer is read, because freeing it flushes, and set to null so that the destructor does not
    // free it again.
    Check(xmlTextWriterEndDocument(writer));
    xmlFreeTextWriter(writer);
    writer = nullptr;
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                       static_cast<size_t>(xmlBufferLength(buffer)));
  }

 private:
  xmlBufferPtr buffer;
  xmlTextWriterPtr writer;
};

// The subject's or the issuer's names as "Name" elements.
void Names(Writer& w, X509* cert, int subject) {
  std::vector<struct_RDN> rdns;
  TOpenssl::GetRDN(cert, subject, rdns);
  w.Open("Subject");
  for (const struct_RDN& rdn : rdns) {
    w.Open("Name");
    // Attributes must come before the text, because writing text ends the start tag.
    w.Attribute("Type", JVOPkiTools::Openssl2CryptoapiCertRdn(rdn.type));
    w.Attribute("OID", TOpenssl::Nid2OidTxt(rdn.nid, 1));
    w.Text(rdn.value);
    w.Close();
  }
  w.Close();
}

}  // namespace

// Builds the document in memory and assigns xml only at the end, so an abandoned one leaves xml as
// it was on entry. Single values come through GetCertVal, which itself reaches this method for the
// XML kinds; asking for one of those here would recurse without end. Only Abandon is caught, and
// other exceptions pass to the caller.
long JVOPkiTools::CertificateToXML(Pkcs11CSP& csp, const JVOCrypt2Lib::X509Certificate& cert, std::string& xml) {
  try {
    Writer w;
    // Both lambdas share this string; GetCertVal clears it before computing, so one element's text
    // does not run into the next.
    std::string value;
    // A mandatory element: its value must be there.
    auto mandatory = [&](const char* name, int kind) {
      // Only a failing result abandons the document; an empty value with result 0 still gives an
      // empty element.
      if (GetCertVal(csp, cert, kind, value) != 0) throw Abandon();
      w.Element(name, value);
    };
    // An optional element: written only with a value that is not empty.
    auto optional = [&](const char* name, int kind) {
      if (GetCertVal(csp, cert, kind, value) == 0 && !value.empty()) w.Element(name, value);
    };
    X509* x509 = cert.GetX509();

    w.Start();
    w.Open("jvopki");
    w.Open("Certificate");
    Names(w, x509, 1);
    Names(w, x509, 0);  // the issuer, in the second "Subject"

    const auto& usages = cert.GetExtendedKeyUsages();
    if (usages.GetSize() > 0) {
      w.Open("ExtenedKeyUsage");
      for (unsigned long i = 0; i < usages.GetSize(); ++i) w.Element("OID", usages.GetAt(i).c_str());
      w.Close();
    }

    std::vector<struct_RA_SAN> names;
    TOpenssl::ProcessSubjectAltName(x509, names);
    if (!names.empty()) {
      w.Open("SubjectAltName");
      for (const struct_RA_SAN& name : names) {
        w.Open("Name");
        w.Attribute("CapiAltNameID", OpensslGenSAN2Cryptoapi(name.type));
        w.Attribute("GeneralNameChoice", name.type);
        // Only an otherName has a type identifier and a typed value, so the other choices go
        // without these two attributes.
        if (name.type == GEN_OTHERNAME) {
          w.Attribute("Type", Openssl2CryptoapiCertRdn(name.valueType));
          w.Attribute("OID", name.oid);
        }
        w.Text(name.value);
        w.Close();
      }
      w.Close();
    }

    mandatory("SNDec", CERT_SN_DEC);
    mandatory("SNHex", CERT_SN_HEX);
    mandatory("TimeValid", CERT_TIMEVALID);
    w.Open("NotBefore");
    mandatory("NotBefore", CERT_NOT_BEFORE);
    mandatory("NotBeforeLocaltime", CERT_NOT_BEFORE_LOCALTIME);
    mandatory("NotBeforeLongDate", CERT_NOT_BEFORE_LONGDATE);
    mandatory("NotBeforeLocaltimeLongDate", CERT_NOT_BEFORE_LONGDATE_LOCALTIME);
    mandatory("NotBeforeShortDate", CERT_NOT_BEFORE_SHORTDATE);
    mandatory("NotBeforeLocaltimeShortDate", CERT_NOT_BEFORE_SHORTDATE_LOCALTIME);
    mandatory("DaysSinceNotBefore", CERT_DAYS_FROM_NOTBEFORE);
    mandatory("DaysFromNotBefore", CERT_DAYS_FROM_NOTBEFORE);
    w.Close();
    w.Open("NotAfter");
    mandatory("NotAfter", CERT_NOT_AFTER);
    mandatory("NotAfterLocaltime", CERT_NOT_AFTER_LOCALTIME);
    mandatory("NotAfterLongDate", CERT_NOT_AFTER_LONGDATE);
    mandatory("NotAfterLocaltimeLongDate", CERT_NOT_AFTER_LONGDATE_LOCALTIME);
    mandatory("NotAfterShortDate", CERT_NOT_AFTER_SHORTDATE);
    mandatory("NotAfterLocaltimeShortDate", CERT_NOT_AFTER_SHORTDATE_LOCALTIME);
    mandatory("DaysToNotAfter", CERT_DAYS_TO_NOTAFTER);
    w.Close();
    mandatory("KeyLength", CERT_KEYLENGTH);
    optional("TwinNum", CERT_TWINNUM);

    // The card is asked directly, without GetCertVal's clearing, so the text of an earlier element
    // must be emptied by hand. If the number cannot be had, the element is left out and the
    // document goes on.
    value.clear();
    if (csp.GetCardNumber(value) == 0 && !value.empty()) w.Element("JVOCardNumber", value);

    mandatory("SubjectKeyID", CERT_SUBJECT_KEYID);
    mandatory("AuthorityKeyID", CERT_AUTHORITY_KEYID);
    optional("SignatureAlgOID", CERT_SIGNATURE_ALG_OID);

    // A separate string, because the three optional calls below overwrite value before the
    // container's name is written. The container decides on the whole group: for a certificate
    // that is not in the provider, GetCertVal returns PKI_E_NOT_IN_PROVIDER and the Provider
    // element is left out.
    std::string container;
    if (GetCertVal(csp, cert, CERT_CONTAINER_NAME, container) == 0 && !container.empty()) {
      w.Open("Provider");
      optional("ProviderName", CERT_PROVIDER_NAME);
      optional("ProvType", CERT_PROVIDER_TYPE);
      optional("KeySpec", CERT_KEY_SPEC);
      w.Element("KeyContainerName", container);
      w.Close();
    }

    const auto& statements = cert.GetQCStatements();
    if (statements.GetSize() > 0) {
      w.Open("QCStatements");
      for (unsigned long i = 0; i < statements.GetSize(); ++i) {
        w.Open("QCStatement");
        w.Attribute("OID", statements.GetAt(i).c_str());
        w.Close();
      }
      w.Close();
    }

    // Read as a list and not through CERT_POLICIES, whose text joins the entries with a bar; here
    // each policy gets an element of its own.
    std::vector<struct_RA_CERT_POLICY> policies;
    TOpenssl::ProcessCertificatePolicies(x509, policies);
    if (!policies.empty()) {
      w.Open("CertPolicies");
      for (const struct_RA_CERT_POLICY& policy : policies) {
        w.Open("Policy");
        w.Attribute("OID", policy.policy);
        w.Close();
      }
      w.Close();
    }

    mandatory("KeyUsage", CERT_KEY_USAGE);
    w.Close();  // Certificate
    // The jvopki root is still open here, and Finish closes it.
    xml = w.Finish();
    return 0;
  } catch (const Abandon&) {
    return PKI_E_MESSAGE_HASH;
  }
}

}  // namespace JVOPkiLib
