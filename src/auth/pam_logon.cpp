/*
 * Runs one PAM transaction per call: start, authenticate, check the account, end. PAM asks for the
 * password through the `converse` callback, which receives it by pointer. The final status is
 * sorted into granted, denied, or an exception when it says nothing definite about the user.
 */
#include "auth/pam_logon.h"

#include "base/error.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <security/pam_appl.h>

namespace dravo::auth {

namespace {

/// Answers every password prompt with the password and every other prompt with nothing. PAM
/// frees what it is given, so the answers are allocated with its allocator.
int converse(int count, const pam_message** messages, pam_response** responses, void* data)
{
    // Rejects a count outside PAM's range before it is used as an allocation size.
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    // Zeroed memory leaves a null answer for each message that is not a password prompt.
    auto* answers = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (!answers)
        return PAM_BUF_ERR;
    const std::string& password = *static_cast<const std::string*>(data);
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
            answers[i].resp = strdup(password.c_str());
            if (!answers[i].resp) {
                // PAM does not receive the array on failure, so the copies made so far are
                // released here. Skipped entries are null, which `free` accepts.
                for (int j = 0; j < i; ++j)
                    std::free(answers[j].resp);
                std::free(answers);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

// Holds a pointer to the status, not a copy, so that `pam_end` gets the result of the last step.
// The status variable must outlive the handle.
struct PamEnd {
    int* status;
    void operator()(pam_handle_t* handle) const { pam_end(handle, *status); }
};

} // namespace

LogonResult checkSystemLogon(const std::string& user, const std::string& domain,
                             const std::string& password, const std::string& configDir)
{
    // Domain "PLANT" and user "anna" give "PLANT\anna"; with domain "." the name stays "anna".
    std::string name = (domain.empty() || domain == ".") ? user : domain + "\\" + user;
    // PAM takes C strings, which end at the first NUL. A text with one inside would be checked
    // only up to that point.
    if (name.empty() || name.find('\0') != std::string::npos ||
        password.find('\0') != std::string::npos)
        return LogonResult::Denied;
    // PAM's data pointer is not const, hence the cast; `converse` only reads the password.
    pam_conv conversation{&converse, const_cast<std::string*>(&password)};
    pam_handle_t* raw = nullptr;
    int status = pam_start_confdir("dravo", name.c_str(), &conversation,
                                   configDir.empty() ? nullptr : configDir.c_str(), &raw);
    if (status != PAM_SUCCESS)
        throw base::SystemError("the system logon cannot be started");
    std::unique_ptr<pam_handle_t, PamEnd> handle(raw, PamEnd{&status});
    status = pam_authenticate(raw, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // A correct password is not enough: the account itself may be expired or barred. The first
    // failure is kept as the status.
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(raw, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    switch (status) {
    case PAM_SUCCESS:
        return LogonResult::Granted;
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_PERM_DENIED:
    case PAM_ACCT_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_CRED_INSUFFICIENT:
        return LogonResult::Denied;
    default:
        // The message is built while the handle is still open, because `pam_strerror` takes it.
        throw base::SystemError(std::string("the system logon failed: ") +
                                pam_strerror(raw, status));
    }
}

} // namespace dravo::auth
