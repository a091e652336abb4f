/* A smart card for tests: libcacard's CAC emulation over the certificates and keys of an NSS
   database, put into vsmartcard's virtual reader (the vpcd driver in pcscd). The database's
   password is the card's PIN.

     jvo_virtual_cac NSS_DIR NICKNAME PORT [early]

   Connects to vpcd on 127.0.0.1:PORT and answers it until vpcd closes the connection or the
   process is stopped: stopping the process takes the card out of the reader, starting it again
   puts it back. "early": started before pcscd, the card tries without pause, so that it is in
   the reader the moment vpcd listens, before pcscd first looks. vpcd's messages are a two-byte
   big-endian length and that many bytes: one byte is a control (0 power off, 1 power on, 2 reset,
   4 send the ATR), anything longer an APDU, answered with the card's response. */
#include <libcacard.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kControlOff = 0, kControlOn = 1, kControlReset = 2, kControlAtr = 4 };

static int Connect(int port, int early) {
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  /* pcscd may still be loading the driver: try for ten seconds. */
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int attempt = 0;; ++attempt) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (early ? now.tv_sec - start.tv_sec >= 10 : attempt >= 500) break;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (connect(s, (struct sockaddr*)&address, sizeof address) == 0) {
      /* One segment per message: vpcd waits for each answer before it sends on. */
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return s;
    }
    close(s);
    struct timespec pause = {0, 20 * 1000 * 1000};
    if (!early) nanosleep(&pause, NULL);
  }
  return -1;
}

static int ReadFully(int s, unsigned char* buffer, size_t length) {
  while (length) {
    /* vpcd writes a message's length and its bytes apart: acknowledge at once, or each
       message waits for the delayed acknowledgement (40 ms). */
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    ssize_t n = read(s, buffer, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    buffer += n;
    length -= (size_t)n;
  }
  return 0;
}

static int Send(int s, const unsigned char* data, size_t length) {
  static unsigned char message[2 + 65536];
  if (length > 65535) return -1;
  message[0] = (unsigned char)(length >> 8);
  message[1] = (unsigned char)length;
  memcpy(message + 2, data, length);
  for (size_t done = 0; done < length + 2;) {
    ssize_t n = write(s, message + done, length + 2 - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  return 0;
}

int main(int argc, char** argv) {
  const int early = argc == 5 && strcmp(argv[4], "early") == 0;
  if (argc != 4 && !early) {
    fprintf(stderr, "usage: %s NSS_DIR NICKNAME PORT [early]\n", argv[0]);
    return 2;
  }
  char options[8192];
  if (snprintf(options, sizeof options, "db=\"sql:%s\" use_hw=no soft=(,JVO Test Reader,CAC,,%s)", argv[1],
               argv[2]) >= (int)sizeof options) {
    return 2;
  }
  VCardEmulOptions* emulation = vcard_emul_options(options);
  if (!emulation || vcard_emul_init(emulation) != VCARD_EMUL_OK) {
    fprintf(stderr, "the card emulation did not start (NSS database %s, certificate %s)\n", argv[1], argv[2]);
    return 1;
  }
  VReader* reader = vreader_get_reader_by_name("JVO Test Reader");
  if (!reader) {
    fprintf(stderr, "no emulated reader\n");
    return 1;
  }
  if (early) fprintf(stderr, "card waiting for the reader on port %s\n", argv[3]);
  const int s = Connect(atoi(argv[3]), early);
  if (s < 0) {
    fprintf(stderr, "cannot connect to vpcd on 127.0.0.1:%s\n", argv[3]);
    return 1;
  }
  fprintf(stderr, "card in the reader on port %s\n", argv[3]);

  /* The ATR of the first power-on: asking for it again must not reset the card (vpcd asks on
     every presence check). */
  unsigned char atr[64];
  int atrLength = 0;
  static unsigned char in[65536], out[65536];
  for (;;) {
    unsigned char header[2];
    if (ReadFully(s, header, 2) != 0) break;
    const size_t length = ((size_t)header[0] << 8) | header[1];
    if (length == 0 || ReadFully(s, in, length) != 0) break;
    if (length == 1) {
      if (in[0] == kControlOff) {
        vreader_power_off(reader);
      } else if (in[0] == kControlOn || in[0] == kControlReset || (in[0] == kControlAtr && atrLength == 0)) {
        atrLength = (int)sizeof atr;
        if (vreader_power_on(reader, atr, &atrLength) != VREADER_OK) atrLength = 0;
      }
      if (in[0] == kControlAtr && Send(s, atr, (size_t)atrLength) != 0) break;
      continue;
    }
    int outLength = (int)sizeof out;
    if (vreader_xfr_bytes(reader, in, (int)length, out, &outLength) != VREADER_OK) {
      out[0] = 0x6F; /* no precise diagnosis */
      out[1] = 0x00;
      outLength = 2;
    }
    if (Send(s, out, (size_t)outLength) != 0) break;
  }
  close(s);
  vreader_free(reader);
  return 0;
}
