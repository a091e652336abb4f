/* Verifies a certificate file at the current time (which faketime may move):
   verify_tool CERT.pem TRUSTED.pem INTERMEDIATES.pem; prints the result, exits 0 when valid. */
#include <stdio.h>

#include "jvo/OpenSSL.h"
#include "jvo/X509Cer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s CERT TRUSTED INTERMEDIATES\n", argv[0]);
    return 2;
  }
  JVO_OpenSSL_Crypto_Startup();
  JVO_Param cert = {argv[1], 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  JVO_Param trusted = {argv[2], 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  JVO_Param intermediates = {argv[3], 0, JVO_PARAM_FILENAME | JVO_PARAM_PEM};
  int rc = JVO_X509Cer_Verify_JvoPar(&cert, &trusted, &intermediates);
  printf("%d\n", rc);
  return rc == 0 ? 0 : 1;
}
