// The error values of the sdk component, built by its start-up in this order.
#ifndef VOXIL_SDK_ERRORS_H_
#define VOXIL_SDK_ERRORS_H_

#include "utils/error.h"

namespace voxil::sdk {

// Registered values match any error of the same name; plain values match only themselves.
// Two pairs share a message: ErrorSessionRetrievedUnexpectedNumEncMK (plain) with
// ErrorGroupsRetrievedUnexpectedNumEncMK, and ErrorSessionUnexpectedDeviceId (plain) with
// ErrorGroupsUnexpectedDeviceId; only the registered one of each pair enters the registry.
extern Error ErrorCreateAccountNoTeam;                        // plain
extern Error ErrorPushJWTUnexpectedJoinTeam;                  // plain
extern Error ErrorCurrentDeviceSigchainNotFound;              // plain
extern Error ErrorGetVoxilIdFromConnectorsNoConnectors;       // registered
extern Error ErrorGetVoxilIdsUnknownConnector;                // registered
extern Error ErrorAddConnectorEmptyValue;                     // registered
extern Error ErrorAddConnectorInvalidValueAP;                 // registered
extern Error ErrorAddConnectorInvalidValueEmail;              // registered
extern Error ErrorAddConnectorInvalidType;                    // registered
extern Error ErrorValidateConnectorInvalidChallenge;          // registered
extern Error ErrorContactRemoved;                             // registered
extern Error ErrorSessionCannotDecryptEncMK;                  // plain
extern Error ErrorSessionUnexpectedGroupDeviceId;             // plain
extern Error ErrorSessionCannotDecryptEncMKWithGroup;         // plain
extern Error ErrorSessionRetrievedUnexpectedNumEncMK;         // plain
extern Error ErrorSessionUnexpectedDeviceId;                  // plain
extern Error ErrorRetrieveEncryptionSessionInvalidMessageId;  // plain
extern Error ErrorUnknownUserId;                              // plain
extern Error ErrorDatabaseLocked;                             // registered
extern Error ErrorDatabaseClosed;                             // registered
extern Error ErrorDatabaseAlreadyInitialized;                 // registered
extern Error ErrorGroupsNotAdmin;                             // registered
extern Error ErrorGroupsNotMember;                            // registered
extern Error ErrorGroupsCreateSelfNotAdmin;                   // registered
extern Error ErrorGroupsCreateAdminNotMember;                 // registered
extern Error ErrorGroupsMemberDifferFromSigchain;             // registered
extern Error ErrorGroupsAddMembersAlreadyInGroup;             // registered
extern Error ErrorGroupsAddMembersAdminNotMember;             // registered
extern Error ErrorGroupsRemoveMembersNotInGroup;              // registered
extern Error ErrorGroupsRetrievedUnexpectedNumEncMK;          // registered
extern Error ErrorGroupsUnexpectedGroupMessage;               // registered
extern Error ErrorGroupsUnexpectedDeviceId;                   // registered
extern Error ErrorGroupsSetAdminsAddedNotMember;              // registered
extern Error ErrorGroupsSetAdminsRemovedNotMember;            // registered
extern Error ErrorGroupsAddMembersRevokedUser;                // registered
extern Error ErrorGroupsRetrieveInfoNoGroup;                  // registered
extern Error ErrorGroupsGroupCannotBeMember;                  // registered
extern Error ErrorInvalidConnectorType;                       // plain
extern Error ErrorMemberNotInGroup;                           // plain
extern Error ErrorInvalidDeviceId;                            // plain
extern Error ErrorUnknownDevice;                              // plain
extern Error ErrorMassReencryptCopiesListedAgain;             // plain
extern Error ErrorListingTooManyPages;                        // plain
extern Error ErrorListingTooLarge;                            // plain
extern Error ErrorListingTooManyValues;                       // plain
extern Error ErrorInvalidAppId;                               // plain
extern Error ErrorInvalidKeySize;                             // plain
extern Error ErrorRequireAccount;                             // registered
extern Error ErrorRequireNoAccount;                           // registered
extern Error ErrorSdkClosed;                                  // registered

// Builds the values above. Runs once, after the message envelope's start-up.
void StartUp();

}  // namespace voxil::sdk

#endif  // VOXIL_SDK_ERRORS_H_
