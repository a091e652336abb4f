package jvo.applet.jjvopki;

import jvo.applet.JNIException;
import jvo.applet.JNINotInitialized;

// The natives of the PKI library (libjvopkijni.so, loaded with System.load before the first
// call). A failing call throws JNIException with the library's result code and message; a call
// before Initialize throws JNINotInitialized.
public class JJVOpkiNative {
  public static native void Initialize(String folder) throws JNIException;
  public static native void UnInitialize();
  public static native void InitializePerThread() throws JNIException, JNINotInitialized;
  public static native void UnInitializePerThread() throws JNIException, JNINotInitialized;

  public static native String GetPresentCardCSP() throws JNIException, JNINotInitialized;
  public static native int CSPLoadStore(boolean flag) throws JNIException, JNINotInitialized;
  public static native String EnumContainers(int index, boolean flag) throws JNIException, JNINotInitialized;
  public static native String GetPubKeyHashContainer(String container, String hashOid, boolean kind,
      boolean flag) throws JNIException, JNINotInitialized;
  public static native String GetProviderName() throws JNIException, JNINotInitialized;
  public static native void SetProviderName(String name) throws JNIException, JNINotInitialized;
  public static native String GetProviderVersion() throws JNIException, JNINotInitialized;
  public static native void SetProviderType(int type) throws JNIException, JNINotInitialized;
  public static native int GetProviderType() throws JNIException, JNINotInitialized;
  public static native void EnumProviders(int index) throws JNIException, JNINotInitialized;
  public static native void HsmEngine_Init(String engine, String module, int flags)
      throws JNIException, JNINotInitialized;
  public static native void AddAttribute_CSPInfo() throws JNIException, JNINotInitialized;
  public static native void AddAttribute_SmartCardInfo() throws JNIException, JNINotInitialized;
  public static native void AddAttribute_SmartCardInfoSC() throws JNIException, JNINotInitialized;
  public static native void AddAttribute_ObelinCardInfo() throws JNIException, JNINotInitialized;
  public static native void AddSubjectAttribute(String oid, String value)
      throws JNIException, JNINotInitialized;
  public static native void RemoveSubjectAttribute(String oid) throws JNIException, JNINotInitialized;
  public static native void SetAttributeStringType(int type) throws JNIException, JNINotInitialized;
  public static native int GetAttributeStringType() throws JNIException, JNINotInitialized;
  public static native String GetContainerName() throws JNIException, JNINotInitialized;
  public static native void SetContainerName(String name) throws JNIException, JNINotInitialized;
  public static native String GetProviderContainerName() throws JNIException, JNINotInitialized;
  public static native void KeyContainerDelete(String name) throws JNIException, JNINotInitialized;
  public static native void KeyGenerate() throws JNIException, JNINotInitialized;
  public static native void KeySelect() throws JNIException, JNINotInitialized;
  public static native int GetKeySpec() throws JNIException, JNINotInitialized;
  public static native void SetKeySpec(int spec) throws JNIException, JNINotInitialized;
  public static native int GetGenKeyFlags() throws JNIException, JNINotInitialized;
  public static native void SetGenKeyFlags(int flags) throws JNIException, JNINotInitialized;
  public static native String GetCardNumber() throws JNIException, JNINotInitialized;
  public static native String GetSmartCardName() throws JNIException, JNINotInitialized;
  public static native void SetSmartCardReaderName(String name) throws JNIException, JNINotInitialized;
  public static native String GetSmartCardReaderName() throws JNIException, JNINotInitialized;
  public static native void RequestedExtension_CRLDistributionPoint_Add(int type, String value)
      throws JNIException, JNINotInitialized;
  public static native void RequestedExtension_ExtKeyUsage_AddOid(String oid)
      throws JNIException, JNINotInitialized;
  public static native void RequestedExtension_KeyUsage_SetBit(int bit)
      throws JNIException, JNINotInitialized;
  public static native void RequestedExtension_KeyUsage_Reset() throws JNIException, JNINotInitialized;
  public static native void RequestedExtension_SubjectAltName_Add(int type, String value)
      throws JNIException, JNINotInitialized;
  public static native void RequestedExtension_SubjectAltName_OtherName_Add(String oid, String value)
      throws JNIException, JNINotInitialized;
  public static native void RequestedExtension_SetCritical(String oid, boolean critical)
      throws JNIException, JNINotInitialized;
  public static native String CreatePKCS10() throws JNIException, JNINotInitialized;
  public static native void RequestImport(String request) throws JNIException, JNINotInitialized;

  public static native String ParseCertSubjectToStr(String certificate, int mode)
      throws JNIException, JNINotInitialized;
  public static native String GetCertVal(String certificate, int kind) throws JNIException, JNINotInitialized;
  public static native String GetCertificate() throws JNIException, JNINotInitialized;
  public static native void SetCertificate(String certificate) throws JNIException, JNINotInitialized;
  public static native void EnrollX509(String certificates, String caCertificates, int flags)
      throws JNIException, JNINotInitialized;
  public static native String CmfToPem(String cmf) throws JNIException, JNINotInitialized;
  public static native String GetAbout() throws JNIException, JNINotInitialized;
  public static native String EnumCerts(int index, String issuers) throws JNIException, JNINotInitialized;
  public static native String EnumCertsEx(int index, String issuers, boolean flag)
      throws JNIException, JNINotInitialized;
  public static native String GetError() throws JNIException, JNINotInitialized;
  public static native void SetError(String text) throws JNIException, JNINotInitialized;
  public static native String GetCert(int index, String issuers) throws JNIException, JNINotInitialized;
  public static native String GetCertEx(int index, String issuers, boolean flag)
      throws JNIException, JNINotInitialized;
  public static native void Reset() throws JNIException, JNINotInitialized;
  public static native String Sign(String certificate, String data) throws JNIException, JNINotInitialized;
  public static native String GetSignCert() throws JNIException, JNINotInitialized;
  public static native void SetSignCert(String certificate) throws JNIException, JNINotInitialized;
  public static native void SetSignatureAlgorithmOid(String oid) throws JNIException, JNINotInitialized;
  public static native String GetSignatureAlgorithmOid() throws JNIException, JNINotInitialized;
  public static native void SetHashAlgorithmOid(String oid) throws JNIException, JNINotInitialized;
  public static native String GetHashAlgorithmOid() throws JNIException, JNINotInitialized;
  public static native void ViewCert(String certificate) throws JNIException, JNINotInitialized;
  public static native String SelectCert(String issuers) throws JNIException, JNINotInitialized;
  public static native String SelectCertEx(String issuers, boolean flag)
      throws JNIException, JNINotInitialized;
  public static native boolean IsIssued(String certificate, String issuers)
      throws JNIException, JNINotInitialized;
  public static native long GetCodePage() throws JNIException, JNINotInitialized;
  public static native void SetCodePage(long codePage) throws JNIException, JNINotInitialized;
  public static native void SetMessageEncoding(String encoding) throws JNIException, JNINotInitialized;
  public static native String GetMessageEncoding() throws JNIException, JNINotInitialized;
  public static native void SetGUILanguage(String language) throws JNIException, JNINotInitialized;
  public static native String GetGUILanguage() throws JNIException, JNINotInitialized;
  public static native void DeleteCertificate(String certificate) throws JNIException, JNINotInitialized;
  public static native void DeleteExpiredCertificates(long flags) throws JNIException, JNINotInitialized;
  public static native String ProcessJSON(String request) throws JNIException, JNINotInitialized;
}
