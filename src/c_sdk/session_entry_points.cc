// What an application does with an encryption session it holds: its id, its recipients, and
// the messages and files it encrypts and decrypts. A session works on after its instance was
// closed (it keeps the instance alive); the calls that reach the service then fail as the
// closed instance says.
#include <string>
#include <utility>
#include <vector>

#include "c_sdk/api.h"
#include "c_sdk/arrays.h"
#include "c_sdk/convert.h"
#include "c_sdk/frame.h"
#include "c_sdk/records.h"
#include "c_sdk/session_handle.h"
#include "encrypt_decrypt_file/tar.h"
#include "sdk/encryption_session.h"

using voxil::Result;
using voxil::sdk::RevokeRecipientsResponse;

namespace voxil::c_sdk {
namespace {

// The frame of the calls that answer with per-user statuses.
template <class Operation>
int StatusCall(VoxilActionStatusArray** result, char** errorMsg, Operation&& operation) {
  return Call(errorMsg, std::forward<Operation>(operation), Into(result));
}

// The frame of the calls that give one text.
template <class Operation>
int TextCall(char** result, char** errorMsg, Operation&& operation) {
  return Call(
      errorMsg,
      [&]() -> Result<CText> {
        VOXIL_ASSIGN_OR_RETURN(std::string text, operation());
        return TextOut(text);
      },
      Into(result));
}

}  // namespace
}  // namespace voxil::c_sdk

extern "C" void VoxilEncryptionSession_Free(VoxilEncryptionSession* session) {
  namespace c = voxil::c_sdk;
  c::Guard([session] { c::Release<voxil::sdk::EncryptionSession>(session); });
}

extern "C" char* VoxilEncryptionSession_Id(VoxilEncryptionSession* session) {
  namespace c = voxil::c_sdk;
  return c::Guard([session] { return c::TextOut(c::AsSession(session).Id()).release(); });
}

extern "C" int VoxilEncryptionSession_AddRecipients(VoxilEncryptionSession* session,
                                                    VoxilStringArray* recipients,
                                                    VoxilActionStatusArray** result,
                                                    char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::StatusCall(result, errorMsg, [&]() -> Result<VoxilActionStatusArray*> {
    VOXIL_ASSIGN_OR_RETURN(voxil::sdk::AddKeysMultiStatusResponse answer,
                           c::AsSession(session).AddRecipients(c::StringsOf(recipients)));
    return c::actionStatusArrayFromAddKey(answer.Status);
  });
}

// Revoking named users answers with the top-level "user_ids"; revoking everybody (or everybody
// else) with the "user_ids" inside "revoke_all".
extern "C" int VoxilEncryptionSession_RevokeRecipients(VoxilEncryptionSession* session,
                                                       VoxilStringArray* recipients,
                                                       VoxilActionStatusArray** result,
                                                       char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::StatusCall(result, errorMsg, [&]() -> Result<VoxilActionStatusArray*> {
    VOXIL_ASSIGN_OR_RETURN(RevokeRecipientsResponse answer,
                           c::AsSession(session).RevokeRecipients(c::StringsOf(recipients)));
    return c::actionStatusArrayFromRevoke(answer.UserIds);
  });
}

extern "C" int VoxilEncryptionSession_RevokeAll(VoxilEncryptionSession* session,
                                                VoxilActionStatusArray** result, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::StatusCall(result, errorMsg, [&]() -> Result<VoxilActionStatusArray*> {
    VOXIL_ASSIGN_OR_RETURN(RevokeRecipientsResponse answer, c::AsSession(session).RevokeAll());
    return c::actionStatusArrayFromRevoke(answer.RevokeAll.UserIds);
  });
}

extern "C" int VoxilEncryptionSession_RevokeOthers(VoxilEncryptionSession* session,
                                                   VoxilActionStatusArray** result,
                                                   char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::StatusCall(result, errorMsg, [&]() -> Result<VoxilActionStatusArray*> {
    VOXIL_ASSIGN_OR_RETURN(RevokeRecipientsResponse answer, c::AsSession(session).RevokeOthers());
    return c::actionStatusArrayFromRevoke(answer.RevokeAll.UserIds);
  });
}

extern "C" int VoxilEncryptionSession_EncryptMessage(VoxilEncryptionSession* session,
                                                     const char* clearMessage, char** result,
                                                     char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::TextCall(result, errorMsg,
                     [&] { return c::AsSession(session).EncryptMessage(c::TextIn(clearMessage)); });
}

extern "C" int VoxilEncryptionSession_DecryptMessage(VoxilEncryptionSession* session,
                                                     const char* encryptedMessage, char** result,
                                                     char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::TextCall(result, errorMsg, [&] {
    return c::AsSession(session).DecryptMessage(c::TextIn(encryptedMessage));
  });
}

// The order of the public header.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
extern "C" int VoxilEncryptionSession_EncryptFile(VoxilEncryptionSession* session,
                                                  const unsigned char* clearFile, int clearFileLen,
                                                  const char* filename, unsigned char** result,
                                                  int* resultLen, char** errorMsg) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<c::CBytes> {
        // The container holds the content in a tar archive, at least a header block and two
        // end blocks more: content that close to 2 GiB could never come back through an int,
        // so it is refused before anything is copied or encrypted. BytesOut checks the exact
        // length of what is made.
        constexpr size_t kTarOverhead = 3 * voxil::encrypt_decrypt_file::kTarBlockLen;
        if (clearFileLen > 0) {
          VOXIL_TRY(c::CInt(static_cast<size_t>(clearFileLen) + kTarOverhead));
        }
        VOXIL_ASSIGN_OR_RETURN(voxil::Bytes content, c::BytesIn(clearFile, clearFileLen));
        VOXIL_ASSIGN_OR_RETURN(voxil::Bytes container,
                               c::AsSession(session).EncryptFile(content, c::TextIn(filename)));
        return c::BytesOut(container);
      },
      [&](c::CBytes container) {
        *result = container.data.release();
        *resultLen = container.size;
      });
}

extern "C" int VoxilEncryptionSession_DecryptFile(VoxilEncryptionSession* session,
                                                  const unsigned char* encryptedFile,
                                                  int encryptedFileLen, VoxilClearFile** result,
                                                  char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::Call(
      errorMsg,
      [&]() -> Result<c::CRecord<VoxilClearFile>> {
        VOXIL_ASSIGN_OR_RETURN(voxil::Bytes container, c::BytesIn(encryptedFile, encryptedFileLen));
        VOXIL_ASSIGN_OR_RETURN(voxil::common_models::ClearFile file,
                               c::AsSession(session).DecryptFile(container));
        return c::clearFileFromCommon(file);
      },
      c::Into(result));
}

extern "C" int VoxilEncryptionSession_EncryptFileFromPath(VoxilEncryptionSession* session,
                                                          const char* clearFilePath, char** result,
                                                          char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::TextCall(result, errorMsg, [&] {
    return c::AsSession(session).EncryptFileFromPath(c::TextIn(clearFilePath));
  });
}

extern "C" int VoxilEncryptionSession_DecryptFileFromPath(VoxilEncryptionSession* session,
                                                          const char* encryptedFilePath,
                                                          char** result, char** errorMsg) {
  namespace c = voxil::c_sdk;
  return c::TextCall(result, errorMsg, [&] {
    return c::AsSession(session).DecryptFileFromPath(c::TextIn(encryptedFilePath));
  });
}
