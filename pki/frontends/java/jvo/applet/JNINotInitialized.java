package jvo.applet;

// The PKI library's natives were called before Initialize.
public class JNINotInitialized extends Exception {
  private static final long serialVersionUID = 1L;
  private final long code;

  public JNINotInitialized(long code, String message) {
    super(message);
    this.code = code;
  }

  public long getCode() {
    return code;
  }
}
