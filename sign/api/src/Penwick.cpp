// libjvopenwick: the signing library. Its exports are the JVOPDF_ interface of jvo_sign_api and
// the entry points of the libraries it carries, chosen by the module's export list.
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
