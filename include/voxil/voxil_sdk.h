/* The Voxil SDK's C interface: end-to-end encryption of messages and files between the
 * devices of users, reached through opaque handles.
 *
 * Conventions, which hold for every function below:
 *  - A function that can fail returns 0 on success and -1 on failure. Its last parameter,
 *    `errorMsg`, receives on failure a fresh NUL-terminated copy of the error's text, which
 *    the caller releases with free(); on success `errorMsg` is not touched.
 *  - Out-parameters (written through pointers placed before `errorMsg`) are written only on
 *    success, and only at the end of the call; on failure they keep what the caller put
 *    there. The library keeps no pointer to any argument after the call returns.
 *  - A NULL text argument reads as the empty text. A byte argument is a pointer followed by
 *    an int length; a length of 0 means no bytes and the pointer is not read; a negative
 *    length is a caller error.
 *  - Texts and byte buffers handed out are fresh copies from malloc(), released by the
 *    caller with free(); a byte buffer is never NULL, even when it holds 0 bytes.
 *  - Records handed out are released with their own _Free function (each accepts NULL).
 *    Handles are released with their family's _Free (or, for an instance, a successful
 *    VoxilSdk_Close); a released handle must not be used again.
 *  - Durations are long long milliseconds; instants are Unix seconds (0: none); flags are
 *    int (any value but 0 is true).
 *  - Every function may be called from any thread. Calls on one instance or one session may
 *    run at the same time; an array must not be changed while another call uses it.
 *  - The library starts up on its own when it is loaded; every function first waits for
 *    that start-up to end.
 */
#ifndef VOXIL_VOXIL_SDK_H_
#define VOXIL_VOXIL_SDK_H_

#include <stdint.h>

/* ------------------------------------------------------------------------------------- */
/* Handles: opaque addresses of library objects.                                          */

typedef struct VoxilSdk VoxilSdk;                             /* an SDK instance */
typedef struct VoxilEncryptionSession VoxilEncryptionSession; /* one session key */
typedef struct VoxilStringArray VoxilStringArray;
typedef struct VoxilConnectorsArray VoxilConnectorsArray;
typedef struct VoxilConnectorTypeValueArray VoxilConnectorTypeValueArray;
typedef struct VoxilDeviceMissingKeysArray VoxilDeviceMissingKeysArray;
typedef struct VoxilActionStatusArray VoxilActionStatusArray;
typedef struct VoxilQuvoPasswordPlugin VoxilQuvoPasswordPlugin;
typedef struct VoxilQuvoTMRPlugin VoxilQuvoTMRPlugin;

/* ------------------------------------------------------------------------------------- */
/* Records.                                                                               */

/* Options of a new instance, filled by the caller and read only during
 * VoxilSdk_Initialize. */
typedef struct VoxilInitializeOptions {
  char* ApiURL;                   /* base URL of the main API service */
  char* AppId;                    /* the application id (a UUID) */
  int KeySize;                    /* RSA key size in bits; 0 selects the default */
  char* DbPath;                   /* database directory; NULL or "" keeps state in memory */
  char* DatabaseEncryptionKeyB64; /* base64 of the 64-byte database key; required with DbPath */
  long long EncryptionSessionCacheTTL; /* ms; 0 turns the cache off, < 0 never expires */
  int8_t LogLevel;    /* -1 trace, 0 debug, 1 info, 2 warn, 3 error, 4 fatal, 5 panic,
                         6 no level, 7 disabled */
  int LogNoColor;     /* flag: no colour in log lines */
  char* InstanceName; /* added to every log line of the instance */
} VoxilInitializeOptions;

/* The current account. Owned by the caller; release with VoxilAccountInfo_Free. */
typedef struct VoxilAccountInfo {
  char* UserId;
  char* DeviceId;
  long long DeviceExpires; /* Unix seconds; 0 when the device does not expire */
} VoxilAccountInfo;

/* A decrypted file. Owned by the caller; release with VoxilClearFile_Free. */
typedef struct VoxilClearFile {
  char* Filename;             /* the clear file's name as stored in the encrypted file */
  char* SessionId;            /* the session that encrypted it */
  unsigned char* FileContent; /* never NULL */
  int FileContentLen;
} VoxilClearFile;

/* A new sub-identity. Owned by the caller; release with
 * VoxilCreateSubIdentityResponse_Free. */
typedef struct VoxilCreateSubIdentityResponse {
  char* DeviceId;
  unsigned char* BackupKey; /* the new device's exported identity */
  int BackupKeyLen;
} VoxilCreateSubIdentityResponse;

/* A connector (an e-mail address or application id bound to a user). Owned by the caller
 * when returned by a function, by the array when obtained from a VoxilConnectorsArray;
 * release the former with VoxilConnector_Free. */
typedef struct VoxilConnector {
  char* VoxilId; /* the owner's user id */
  char* Type;    /* "EM" or "AP" */
  char* Value;
  char* Id;
  char* State; /* "VO" (validated) or "PE" (pending) */
} VoxilConnector;

/* A token proving a connector's domain, filled by the caller and read only during
 * VoxilSdk_AddConnector. VoxilPreValidationToken_Free releases one whose record and texts
 * the caller allocated with malloc(). */
typedef struct VoxilPreValidationToken {
  char* DomainValidationKeyId;
  char* Nonce;
  char* Token;
} VoxilPreValidationToken;

/* A device of the current user and how many session keys it lacks. Owned by its array. */
typedef struct VoxilDeviceMissingKeys {
  char* DeviceId;
  int Count;
} VoxilDeviceMissingKeys;

/* The outcome of an action for one recipient. Owned by its array. */
typedef struct VoxilActionStatus {
  char* Id;        /* the recipient */
  int Success;     /* 1 when the action succeeded for it, else 0 */
  char* ErrorCode; /* NULL, or the service's error id and error code joined by one space */
} VoxilActionStatus;

/* Options of VoxilSdk_MassReencrypt, passed by value; VoxilMassReencryptOptions_Defaults
 * gives the usual values. */
typedef struct VoxilMassReencryptOptions {
  int Retries;
  int RetrieveBatchSize;
  long long WaitBetweenRetries;       /* ms */
  int WaitProvisioning;               /* flag */
  long long WaitProvisioningTime;     /* ms */
  long long WaitProvisioningTimeMax;  /* ms */
  long long WaitProvisioningTimeStep; /* ms */
  int WaitProvisioningRetries;
  int ForceLocalAccountUpdate; /* flag */
} VoxilMassReencryptOptions;

/* The counts of VoxilSdk_MassReencrypt, in a record the caller provides. */
typedef struct VoxilMassReencryptResponse {
  int Reencrypted;
  int Failed;
} VoxilMassReencryptResponse;

/* An identity retrieved through the two-man-rule plugin. Owned by the caller; release with
 * VoxilQuvoTMRPluginRetrieveIdentityResponse_Free. */
typedef struct VoxilQuvoTMRPluginRetrieveIdentityResponse {
  unsigned char* Identity; /* never NULL */
  int IdentityLen;
  int ShouldRenewKey;           /* flag */
  char* AuthenticatedSessionId; /* the new two-man-rule session id */
} VoxilQuvoTMRPluginRetrieveIdentityResponse;

/* ------------------------------------------------------------------------------------- */
/* SDK instance: life and current account.                                                */

/* Creates an instance from `options` (read during the call only). On success `*result`
 * receives a handle released by a successful VoxilSdk_Close; on failure no instance exists
 * and nothing was opened. */
int VoxilSdk_Initialize(const VoxilInitializeOptions* options, VoxilSdk** result, char** errorMsg);

/* Closes the instance and, on success, releases its handle (sessions made from it stay
 * usable until freed). On failure the handle stays valid and the instance open, so the
 * close may be tried again. */
int VoxilSdk_Close(VoxilSdk* sdk, char** errorMsg);

/* The current account, or NULL when the instance has none yet. Release the record with
 * VoxilAccountInfo_Free. */
VoxilAccountInfo* VoxilSdk_GetCurrentAccountInfo(VoxilSdk* sdk);

/* Releases the record and its texts; NULL does nothing. */
void VoxilAccountInfo_Free(VoxilAccountInfo* info);

/* ------------------------------------------------------------------------------------- */
/* SDK instance: account, devices and identity.                                           */
/* `encryptionKey` and `signingKey` are pre-generated keys (base64 PKCS#8 texts) used in
 * place of new ones: both NULL (or both "") to generate, otherwise both given. They are
 * checked first; when they are refused nothing else happens. */

/* Creates the account and its first device. On success `*result` receives a record released
 * with VoxilAccountInfo_Free; on failure the instance still has no account. */
int VoxilSdk_CreateAccount(VoxilSdk* sdk, const char* displayName, const char* deviceName,
                           const char* signupJWT, long long expireAfter, const char* encryptionKey,
                           const char* signingKey, VoxilAccountInfo** result, char** errorMsg);

/* Refreshes the current device's record from the service. */
int VoxilSdk_UpdateCurrentDevice(VoxilSdk* sdk, char** errorMsg);

/* Gives the current device new keys that expire after `expireAfter` ms. */
int VoxilSdk_RenewKeys(VoxilSdk* sdk, long long expireAfter, const char* encryptionKey,
                       const char* signingKey, char** errorMsg);

/* Creates another device of the current user. On success `*result` receives a record
 * released with VoxilCreateSubIdentityResponse_Free. */
int VoxilSdk_CreateSubIdentity(VoxilSdk* sdk, const char* deviceName, long long expireAfter,
                               const char* encryptionKey, const char* signingKey,
                               VoxilCreateSubIdentityResponse** result, char** errorMsg);

/* Makes the exported identity (`identityLen` bytes, copied) the instance's account. */
int VoxilSdk_ImportIdentity(VoxilSdk* sdk, const unsigned char* identity, int identityLen,
                            char** errorMsg);

/* Exports the current identity. On success `*result` receives a buffer released with free()
 * and `*resultLen` its length. */
int VoxilSdk_ExportIdentity(VoxilSdk* sdk, unsigned char** result, int* resultLen, char** errorMsg);

/* Hands the service a new JWT for the current user. */
int VoxilSdk_PushJWT(VoxilSdk* sdk, const char* jwt, char** errorMsg);

/* Tells the service the current device is alive. */
int VoxilSdk_Heartbeat(VoxilSdk* sdk, char** errorMsg);

/* ------------------------------------------------------------------------------------- */
/* SDK instance: groups. Arrays are read during the call only; the caller keeps them.      */

/* Creates a group. On success `*result` receives its id, released with free(). */
int VoxilSdk_CreateGroup(VoxilSdk* sdk, const char* groupName, VoxilStringArray* members,
                         VoxilStringArray* admins, const char* encryptionKey,
                         const char* signingKey, char** result, char** errorMsg);

int VoxilSdk_AddGroupMembers(VoxilSdk* sdk, const char* groupId, VoxilStringArray* membersToAdd,
                             VoxilStringArray* adminsToSet, char** errorMsg);

int VoxilSdk_RemoveGroupMembers(VoxilSdk* sdk, const char* groupId,
                                VoxilStringArray* membersToRemove, char** errorMsg);

int VoxilSdk_RenewGroupKey(VoxilSdk* sdk, const char* groupId, const char* encryptionKey,
                           const char* signingKey, char** errorMsg);

int VoxilSdk_SetGroupAdmins(VoxilSdk* sdk, const char* groupId, VoxilStringArray* addToAdmins,
                            VoxilStringArray* removeFromAdmins, char** errorMsg);

/* ------------------------------------------------------------------------------------- */
/* SDK instance: encryption sessions. Each success gives `*result` a new handle, released
 * with VoxilEncryptionSession_Free (also when the same session is retrieved twice).       */

int VoxilSdk_CreateEncryptionSession(VoxilSdk* sdk, VoxilStringArray* recipients, int useCache,
                                     VoxilEncryptionSession** result, char** errorMsg);

int VoxilSdk_RetrieveEncryptionSession(VoxilSdk* sdk, const char* sessionId, int useCache,
                                       VoxilEncryptionSession** result, char** errorMsg);

/* The session that encrypted `message` (an encrypted message envelope). */
int VoxilSdk_RetrieveEncryptionSessionFromMessage(VoxilSdk* sdk, const char* message, int useCache,
                                                  VoxilEncryptionSession** result, char** errorMsg);

/* The session that encrypted the file at `encryptedFilePath`. */
int VoxilSdk_RetrieveEncryptionSessionFromFile(VoxilSdk* sdk, const char* encryptedFilePath,
                                               int useCache, VoxilEncryptionSession** result,
                                               char** errorMsg);

/* The session that encrypted the `encryptedFileLen` bytes at `encryptedFile`. */
int VoxilSdk_RetrieveEncryptionSessionFromBytes(VoxilSdk* sdk, const unsigned char* encryptedFile,
                                                int encryptedFileLen, int useCache,
                                                VoxilEncryptionSession** result, char** errorMsg);

/* ------------------------------------------------------------------------------------- */
/* SDK instance: connectors. A `VoxilConnector**` result receives a record released with
 * VoxilConnector_Free, or NULL when there is none; array results are never NULL.          */

/* On success `*result` receives a string array of user ids (VoxilStringArray_Free). */
int VoxilSdk_GetVoxilIdsFromConnectors(VoxilSdk* sdk, VoxilConnectorTypeValueArray* connectors,
                                       VoxilStringArray** result, char** errorMsg);

/* On success `*result` receives a connector array (VoxilConnectorsArray_Free). */
int VoxilSdk_GetConnectorsFromVoxilId(VoxilSdk* sdk, const char* voxilId,
                                      VoxilConnectorsArray** result, char** errorMsg);

/* `preValidationToken` may be NULL; it is read during the call and stays the caller's. */
int VoxilSdk_AddConnector(VoxilSdk* sdk, const char* connectorValue, const char* connectorType,
                          const VoxilPreValidationToken* preValidationToken,
                          VoxilConnector** result, char** errorMsg);

int VoxilSdk_ValidateConnector(VoxilSdk* sdk, const char* connectorId, const char* challenge,
                               VoxilConnector** result, char** errorMsg);

int VoxilSdk_RemoveConnector(VoxilSdk* sdk, const char* connectorId, VoxilConnector** result,
                             char** errorMsg);

/* On success `*result` receives a connector array (VoxilConnectorsArray_Free). */
int VoxilSdk_ListConnectors(VoxilSdk* sdk, VoxilConnectorsArray** result, char** errorMsg);

int VoxilSdk_RetrieveConnector(VoxilSdk* sdk, const char* connectorId, VoxilConnector** result,
                               char** errorMsg);

/* ------------------------------------------------------------------------------------- */
/* SDK instance: mass re-encryption.                                                      */

/* Re-encrypts for device `deviceId` the session keys it lacks. On success fills `*result`
 * (provided by the caller); on failure `*result` is left as the caller filled it. */
int VoxilSdk_MassReencrypt(VoxilSdk* sdk, const char* deviceId, VoxilMassReencryptOptions options,
                           VoxilMassReencryptResponse* result, char** errorMsg);

/* On success `*result` receives an array released with VoxilDeviceMissingKeysArray_Free. */
int VoxilSdk_DevicesMissingKeys(VoxilSdk* sdk, int forceLocalAccountUpdate,
                                VoxilDeviceMissingKeysArray** result, char** errorMsg);

/* ------------------------------------------------------------------------------------- */
/* Encryption sessions. A session keeps working locally (encrypt, decrypt, id) after its
 * instance was closed, until VoxilEncryptionSession_Free.                                */

/* Releases the handle; a handle already released does nothing. */
void VoxilEncryptionSession_Free(VoxilEncryptionSession* session);

/* The session's id, a fresh text on every call, released with free(). */
char* VoxilEncryptionSession_Id(VoxilEncryptionSession* session);

/* On success `*result` receives the per-recipient statuses (VoxilActionStatusArray_Free). */
int VoxilEncryptionSession_AddRecipients(VoxilEncryptionSession* session,
                                         VoxilStringArray* recipients,
                                         VoxilActionStatusArray** result, char** errorMsg);

/* As above, for the revocation of `recipients`. */
int VoxilEncryptionSession_RevokeRecipients(VoxilEncryptionSession* session,
                                            VoxilStringArray* recipients,
                                            VoxilActionStatusArray** result, char** errorMsg);

/* Revokes every recipient; `*result` as above. */
int VoxilEncryptionSession_RevokeAll(VoxilEncryptionSession* session,
                                     VoxilActionStatusArray** result, char** errorMsg);

/* Revokes every recipient but the current user; `*result` as above. */
int VoxilEncryptionSession_RevokeOthers(VoxilEncryptionSession* session,
                                        VoxilActionStatusArray** result, char** errorMsg);

/* On success `*result` receives the encrypted message envelope, released with free(). */
int VoxilEncryptionSession_EncryptMessage(VoxilEncryptionSession* session, const char* clearMessage,
                                          char** result, char** errorMsg);

/* On success `*result` receives the clear text (cut at its first NUL), released with free(). */
int VoxilEncryptionSession_DecryptMessage(VoxilEncryptionSession* session,
                                          const char* encryptedMessage, char** result,
                                          char** errorMsg);

/* On success `*result` receives the encrypted file (free()) and `*resultLen` its length. */
int VoxilEncryptionSession_EncryptFile(VoxilEncryptionSession* session,
                                       const unsigned char* clearFile, int clearFileLen,
                                       const char* filename, unsigned char** result, int* resultLen,
                                       char** errorMsg);

/* On success `*result` receives a record released with VoxilClearFile_Free. */
int VoxilEncryptionSession_DecryptFile(VoxilEncryptionSession* session,
                                       const unsigned char* encryptedFile, int encryptedFileLen,
                                       VoxilClearFile** result, char** errorMsg);

/* Writes the encrypted file beside the clear one; on success `*result` receives its path,
 * released with free(). */
int VoxilEncryptionSession_EncryptFileFromPath(VoxilEncryptionSession* session,
                                               const char* clearFilePath, char** result,
                                               char** errorMsg);

/* Writes the clear file beside the encrypted one; on success `*result` receives its path,
 * released with free(). */
int VoxilEncryptionSession_DecryptFileFromPath(VoxilEncryptionSession* session,
                                               const char* encryptedFilePath, char** result,
                                               char** errorMsg);

/* ------------------------------------------------------------------------------------- */
/* Arrays. None of these functions fails. An index must satisfy 0 <= index < _Size. A handle
 * returned by _New or by a function above is released with the family's _Free.           */

/* A new empty array. */
VoxilStringArray* VoxilStringArray_New(void);
/* Releases the array and its texts. */
void VoxilStringArray_Free(VoxilStringArray* array);
/* Appends a copy of `value` (NULL appends ""); the caller keeps `value`. */
void VoxilStringArray_Add(VoxilStringArray* array, const char* value);
/* A fresh copy of element `index`, released with free(). */
char* VoxilStringArray_Get(VoxilStringArray* array, int index);
int VoxilStringArray_Size(VoxilStringArray* array);

/* A new empty array. */
VoxilConnectorsArray* VoxilConnectorsArray_New(void);
/* Releases every record of the array (as VoxilConnector_Free), then the array. */
void VoxilConnectorsArray_Free(VoxilConnectorsArray* array);
/* Appends `connector` and takes ownership of it: it (and each of its texts) must come from
 * malloc() and must not be freed by the caller nor added to another array. */
void VoxilConnectorsArray_Add(VoxilConnectorsArray* array, VoxilConnector* connector);
/* The stored record, still owned by the array. */
VoxilConnector* VoxilConnectorsArray_Get(VoxilConnectorsArray* array, int index);
int VoxilConnectorsArray_Size(VoxilConnectorsArray* array);

/* A new empty array. */
VoxilConnectorTypeValueArray* VoxilConnectorTypeValueArray_New(void);
/* Releases the array and its texts. */
void VoxilConnectorTypeValueArray_Free(VoxilConnectorTypeValueArray* array);
/* Appends copies of the two texts (NULL reads as ""); the caller keeps them. */
void VoxilConnectorTypeValueArray_Add(VoxilConnectorTypeValueArray* array,
                                      const char* connectorType, const char* connectorValue);
/* Writes fresh copies of element `index`'s two texts, each released with free(). */
void VoxilConnectorTypeValueArray_Get(VoxilConnectorTypeValueArray* array, int index,
                                      char** connectorType, char** connectorValue);
int VoxilConnectorTypeValueArray_Size(VoxilConnectorTypeValueArray* array);

/* A new empty array. */
VoxilDeviceMissingKeysArray* VoxilDeviceMissingKeysArray_New(void);
/* Releases every record of the array (as VoxilDeviceMissingKeys_Free), then the array. */
void VoxilDeviceMissingKeysArray_Free(VoxilDeviceMissingKeysArray* array);
/* Appends `record` and takes ownership of it (malloc()ed, as for VoxilConnectorsArray_Add). */
void VoxilDeviceMissingKeysArray_Add(VoxilDeviceMissingKeysArray* array,
                                     VoxilDeviceMissingKeys* record);
/* The stored record, still owned by the array. */
VoxilDeviceMissingKeys* VoxilDeviceMissingKeysArray_Get(VoxilDeviceMissingKeysArray* array,
                                                        int index);
int VoxilDeviceMissingKeysArray_Size(VoxilDeviceMissingKeysArray* array);

/* A new empty array. */
VoxilActionStatusArray* VoxilActionStatusArray_New(void);
/* Releases every record of the array (as VoxilActionStatus_Free), then the array. */
void VoxilActionStatusArray_Free(VoxilActionStatusArray* array);
/* Appends `status` and takes ownership of it (malloc()ed, as for VoxilConnectorsArray_Add). */
void VoxilActionStatusArray_Add(VoxilActionStatusArray* array, VoxilActionStatus* status);
/* The stored record, still owned by the array. */
VoxilActionStatus* VoxilActionStatusArray_Get(VoxilActionStatusArray* array, int index);
int VoxilActionStatusArray_Size(VoxilActionStatusArray* array);

/* ------------------------------------------------------------------------------------- */
/* Record release and defaults. Each _Free releases every text or buffer of the record with
 * free(), then the record; NULL does nothing. Never pass a record owned by an array.     */

void VoxilClearFile_Free(VoxilClearFile* file);
void VoxilCreateSubIdentityResponse_Free(VoxilCreateSubIdentityResponse* response);
void VoxilConnector_Free(VoxilConnector* connector);
void VoxilPreValidationToken_Free(VoxilPreValidationToken* token);
void VoxilDeviceMissingKeys_Free(VoxilDeviceMissingKeys* record);
void VoxilActionStatus_Free(VoxilActionStatus* status);

/* The usual options: 3 retries, batches of 1000, 3 ms between retries, provisioning waits
 * on, from 5 ms by steps of 1 ms up to 10 ms, 100 times, no forced local account update. */
VoxilMassReencryptOptions VoxilMassReencryptOptions_Defaults(void);

/* ------------------------------------------------------------------------------------- */
/* Key-storage plugins: identity backups on the key-storage service, without an instance. */

/* Always succeeds: `*result` receives a handle released with VoxilQuvoPasswordPlugin_Free. */
int VoxilQuvoPasswordPlugin_Initialize(const char* serviceURL, const char* appId,
                                       VoxilQuvoPasswordPlugin** result, char** errorMsg);

/* Releases the handle; a handle already released does nothing. */
void VoxilQuvoPasswordPlugin_Free(VoxilQuvoPasswordPlugin* plugin);

/* Stores `identity` (copied) under a key derived from `userId` and `password`. */
int VoxilQuvoPasswordPlugin_SaveIdentityFromPassword(VoxilQuvoPasswordPlugin* plugin,
                                                     const char* userId, const char* password,
                                                     const unsigned char* identity, int identityLen,
                                                     char** errorMsg);

/* Stores `identity` (copied) under the caller's raw keys. */
int VoxilQuvoPasswordPlugin_SaveIdentityFromRawKeys(VoxilQuvoPasswordPlugin* plugin,
                                                    const char* userId, const char* rawStorageKey,
                                                    const unsigned char* rawEncryptionKey,
                                                    int rawEncryptionKeyLen,
                                                    const unsigned char* identity, int identityLen,
                                                    char** errorMsg);

/* On success `*result` receives the identity (free()) and `*resultLen` its length. */
int VoxilQuvoPasswordPlugin_RetrieveIdentityFromPassword(VoxilQuvoPasswordPlugin* plugin,
                                                         const char* userId, const char* password,
                                                         unsigned char** result, int* resultLen,
                                                         char** errorMsg);

/* As above, with the raw keys. */
int VoxilQuvoPasswordPlugin_RetrieveIdentityFromRawKeys(
    VoxilQuvoPasswordPlugin* plugin, const char* userId, const char* rawStorageKey,
    const unsigned char* rawEncryptionKey, int rawEncryptionKeyLen, unsigned char** result,
    int* resultLen, char** errorMsg);

int VoxilQuvoPasswordPlugin_ChangeIdentityPassword(VoxilQuvoPasswordPlugin* plugin,
                                                   const char* userId, const char* currentPassword,
                                                   const char* newPassword, char** errorMsg);

/* Always succeeds: `*result` receives a handle released with VoxilQuvoTMRPlugin_Free. */
int VoxilQuvoTMRPlugin_Initialize(const char* serviceURL, const char* appId,
                                  VoxilQuvoTMRPlugin** result, char** errorMsg);

/* Releases the handle; a handle already released does nothing. */
void VoxilQuvoTMRPlugin_Free(VoxilQuvoTMRPlugin* plugin);

/* Stores `identity` (copied) behind the two-man rule. */
int VoxilQuvoTMRPlugin_SaveIdentity(VoxilQuvoTMRPlugin* plugin, const char* sessionId,
                                    const char* authFactorType, const char* authFactorValue,
                                    const char* challenge, const unsigned char* rawTwoManRuleKey,
                                    int rawTwoManRuleKeyLen, const unsigned char* identity,
                                    int identityLen, char** errorMsg);

/* On success `*result` receives a record released with
 * VoxilQuvoTMRPluginRetrieveIdentityResponse_Free. */
int VoxilQuvoTMRPlugin_RetrieveIdentity(
    VoxilQuvoTMRPlugin* plugin, const char* sessionId, const char* authFactorType,
    const char* authFactorValue, const char* challenge, const unsigned char* rawTwoManRuleKey,
    int rawTwoManRuleKeyLen, VoxilQuvoTMRPluginRetrieveIdentityResponse** result, char** errorMsg);

/* Releases the record and its buffers; NULL does nothing. */
void VoxilQuvoTMRPluginRetrieveIdentityResponse_Free(
    VoxilQuvoTMRPluginRetrieveIdentityResponse* response);

#endif /* VOXIL_VOXIL_SDK_H_ */
