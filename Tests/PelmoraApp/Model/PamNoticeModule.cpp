// A PAM module for the owner-verification tests: it tells the user something
// in the middle of the auth stack, as pam_unix does of a password about to
// expire, and, as many modules do, takes a conversation that fails for a
// failed authentication. It decides nothing else (PAM_IGNORE).
//
//   auth required <this module> info|error|password|radio ...
//
// Each argument is one message, all of them in a single conversation:
// PAM_TEXT_INFO, PAM_ERROR_MSG, a hidden prompt for the password (whose answer
// is overwritten before it is freed), or a yes/no question (PAM_RADIO_TYPE),
// which the owner check does not answer.
#include <security/pam_appl.h>
#include <security/pam_modules.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const pam_message infoMessage{PAM_TEXT_INFO, "Your password will expire in 3 days."};
const pam_message errorMessage{PAM_ERROR_MSG, "You have new mail."};
const pam_message passwordPrompt{PAM_PROMPT_ECHO_OFF, "Password: "};
const pam_message radioQuestion{PAM_RADIO_TYPE, "Remember this device?"};

}  // namespace

extern "C" {

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* handle, int, int argc, const char** argv) {
  std::vector<const pam_message*> messages;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "info") == 0) messages.push_back(&infoMessage);
    if (std::strcmp(argv[i], "error") == 0) messages.push_back(&errorMessage);
    if (std::strcmp(argv[i], "password") == 0) messages.push_back(&passwordPrompt);
    if (std::strcmp(argv[i], "radio") == 0) messages.push_back(&radioQuestion);
  }
  const void* item = nullptr;
  if (pam_get_item(handle, PAM_CONV, &item) != PAM_SUCCESS || item == nullptr) return PAM_CONV_ERR;
  const auto* conversation = static_cast<const pam_conv*>(item);
  pam_response* responses = nullptr;
  const int result = conversation->conv(static_cast<int>(messages.size()), messages.data(), &responses,
                                        conversation->appdata_ptr);
  if (responses != nullptr) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (responses[i].resp != nullptr) ::explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
      std::free(responses[i].resp);
    }
    std::free(responses);
  }
  return result == PAM_SUCCESS ? PAM_IGNORE : PAM_CONV_ERR;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t*, int, int, const char**) { return PAM_IGNORE; }

}  // extern "C"
