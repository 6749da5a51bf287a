// Account sign-in of a build without it: never signed in, no session token in hello.
#include "netplay/lobby/lobby_internal.h"

const char* qnet_account_session() { return ""; }

extern "C" {

void qnet_account_init(const char*) {}
void qnet_account_set_secret_path(const char*) {}
void qnet_account_pump() {}
int qnet_account_state() { return 0; }
int qnet_account_available() { return 0; }
int qnet_account_login_begin() { return 0; }
const char* qnet_account_handle() { return ""; }
const char* qnet_account_username() { return ""; }
const char* qnet_account_error() { return ""; }
int qnet_account_sign_out() { return -1; }
int qnet_account_set_handle(const char*) { return -1; }

}  // extern "C"
