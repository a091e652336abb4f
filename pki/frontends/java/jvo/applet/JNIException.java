package jvo.applet;

// A failure reported by the PKI library's natives: its result code and message.
public class JNIException extends Exception {
  private static final long serialVersionUID = 1L;
  private final long code;

  public JNIException(long code, String message) {
    super(message);
    this.code = code;
  }

  public long getCode() {
    return code;
  }
}
