/*
 * Defines the sdk's shared error values and fills them in StartUp, each either with Error::Plain
 * or with NewVoxilError. The definitions hold default-constructed Errors, and only StartUp gives
 * them their messages, so any code that returns or compares them must run after it. Callers
 * compare a returned error against these objects. A plain one matches only itself and errors
 * wrapped from it, not another Error with the same text, so a plain value and a NewVoxilError
 * value that share a message still show which step failed.
 */
#include "sdk/errors.h"

#include <string>

#include "utils/json_value.h"

namespace voxil::sdk {

// These are assigned in StartUp rather than initialized here, so each is built in the order
// StartUp gives instead of at an unspecified point of static initialization across translation
// units.
Error ErrorCreateAccountNoTeam;
Error ErrorPushJWTUnexpectedJoinTeam;
Error ErrorCurrentDeviceSigchainNotFound;
Error ErrorGetVoxilIdFromConnectorsNoConnectors;
Error ErrorGetVoxilIdsUnknownConnector;
Error ErrorAddConnectorEmptyValue;
Error ErrorAddConnectorInvalidValueAP;
Error ErrorAddConnectorInvalidValueEmail;
Error ErrorAddConnectorInvalidType;
Error ErrorValidateConnectorInvalidChallenge;
Error ErrorContactRemoved;
Error ErrorSessionCannotDecryptEncMK;
Error ErrorSessionUnexpectedGroupDeviceId;
Error ErrorSessionCannotDecryptEncMKWithGroup;
Error ErrorSessionRetrievedUnexpectedNumEncMK;
Error ErrorSessionUnexpectedDeviceId;
Error ErrorRetrieveEncryptionSessionInvalidMessageId;
Error ErrorUnknownUserId;
Error ErrorDatabaseLocked;
Error ErrorDatabaseClosed;
Error ErrorDatabaseAlreadyInitialized;
Error ErrorGroupsNotAdmin;
Error ErrorGroupsNotMember;
Error ErrorGroupsCreateSelfNotAdmin;
Error ErrorGroupsCreateAdminNotMember;
Error ErrorGroupsMemberDifferFromSigchain;
Error ErrorGroupsAddMembersAlreadyInGroup;
Error ErrorGroupsAddMembersAdminNotMember;
Error ErrorGroupsRemoveMembersNotInGroup;
Error ErrorGroupsRetrievedUnexpectedNumEncMK;
Error ErrorGroupsUnexpectedGroupMessage;
Error ErrorGroupsUnexpectedDeviceId;
Error ErrorGroupsSetAdminsAddedNotMember;
Error ErrorGroupsSetAdminsRemovedNotMember;
Error ErrorGroupsAddMembersRevokedUser;
Error ErrorGroupsRetrieveInfoNoGroup;
Error ErrorGroupsGroupCannotBeMember;
Error ErrorInvalidConnectorType;
Error ErrorMemberNotInGroup;
Error ErrorInvalidDeviceId;
Error ErrorUnknownDevice;
Error ErrorMassReencryptCopiesListedAgain;
Error ErrorListingTooManyPages;
Error ErrorListingTooLarge;
Error ErrorListingTooManyValues;
Error ErrorInvalidAppId;
Error ErrorInvalidKeySize;
Error ErrorRequireAccount;
Error ErrorRequireNoAccount;
Error ErrorSdkClosed;

void StartUp() {
  // A plain value is told apart by the object it came from, not by its text, so its message can be
  // reworded without changing which callers match it.
  ErrorCreateAccountNoTeam =
      Error::Plain("cannot create account with JWT that does not allow to join team");
  ErrorPushJWTUnexpectedJoinTeam = Error::Plain("cannot join team");
  ErrorCurrentDeviceSigchainNotFound =
      Error::Plain("cannot find the sigchain for the current device");
  ErrorGetVoxilIdFromConnectorsNoConnectors = NewVoxilError("no connector to verify given");
  ErrorGetVoxilIdsUnknownConnector = NewVoxilError("no voxil id found for a connector");
  ErrorAddConnectorEmptyValue = NewVoxilError("connector value cannot be empty");
  ErrorAddConnectorInvalidValueAP = NewVoxilError("value must be a valid app id");
  ErrorAddConnectorInvalidValueEmail = NewVoxilError("value must be a valid email");
  // The escaped quotes put EM and AP inside the text, and errors_test checks this exact string, so
  // a change here must be made there too.
  ErrorAddConnectorInvalidType =
      NewVoxilError("invalid connector type. Type must be \"EM\" or \"AP\"");
  ErrorValidateConnectorInvalidChallenge = NewVoxilError("no validation challenge given");
  ErrorContactRemoved = NewVoxilError("trying to update a removed contact");
  ErrorSessionCannotDecryptEncMK = Error::Plain("cannot decrypt message key");
  ErrorSessionUnexpectedGroupDeviceId =
      Error::Plain("retrieved device id does not match current group");
  ErrorSessionCannotDecryptEncMKWithGroup = Error::Plain("cannot decrypt message key with group");
  // Keep this one plain: errors_test expects AsVoxilError() to give null for it and for
  // ErrorSessionUnexpectedDeviceId, and non-null for their groups twins built with NewVoxilError
  // below.
  ErrorSessionRetrievedUnexpectedNumEncMK =
      Error::Plain("retrieved multiple or no encrypted message keys while expecting exactly one");
  ErrorSessionUnexpectedDeviceId =
      Error::Plain("retrieved device id does not match current device");
  ErrorRetrieveEncryptionSessionInvalidMessageId = Error::Plain("invalid message id");
  ErrorUnknownUserId = Error::Plain("recipients unknown user id");
  ErrorDatabaseLocked =
      NewVoxilError("another instance of the Voxil SDK is already using this database");
  ErrorDatabaseClosed = NewVoxilError("database closed");
  ErrorDatabaseAlreadyInitialized = NewVoxilError("database already initialized");
  ErrorGroupsNotAdmin = NewVoxilError("not admin");
  ErrorGroupsNotMember = NewVoxilError("not member");
  ErrorGroupsCreateSelfNotAdmin = NewVoxilError("current user not admin");
  ErrorGroupsCreateAdminNotMember = NewVoxilError("admin not member when creating group");
  ErrorGroupsMemberDifferFromSigchain = NewVoxilError("group members differ from sigchain");
  ErrorGroupsAddMembersAlreadyInGroup = NewVoxilError("already in group");
  ErrorGroupsAddMembersAdminNotMember = NewVoxilError("admin not member when adding members");
  ErrorGroupsRemoveMembersNotInGroup = NewVoxilError("not in group");
  ErrorGroupsRetrievedUnexpectedNumEncMK =
      NewVoxilError("retrieved multiple or no encrypted message keys while expecting exactly one");
  ErrorGroupsUnexpectedGroupMessage = NewVoxilError("retrieved token is for a group");
  ErrorGroupsUnexpectedDeviceId =
      NewVoxilError("retrieved device id does not match current device");
  ErrorGroupsSetAdminsAddedNotMember =
      NewVoxilError("one of the users you are trying to add to admins is not a group member");
  ErrorGroupsSetAdminsRemovedNotMember =
      NewVoxilError("one of the users you are trying to remove from admins is not a group member");
  ErrorGroupsAddMembersRevokedUser = NewVoxilError("cannot add a revoked user as group member");
  ErrorGroupsRetrieveInfoNoGroup = NewVoxilError("updating group unknown locally");
  ErrorGroupsGroupCannotBeMember = NewVoxilError("group cannot be a member of itself");
  ErrorInvalidConnectorType = Error::Plain("invalid connector type");
  ErrorMemberNotInGroup = Error::Plain("user is not a group member");
  ErrorInvalidDeviceId = Error::Plain("given device id is invalid (must be UUIDv4)");
  ErrorUnknownDevice = Error::Plain("could not find device with given device id");
  ErrorMassReencryptCopiesListedAgain =
      Error::Plain("the service keeps listing copies it accepted");
  // The page count here and the size on the next line are written into the text by hand; only the
  // value count below is taken from a constant.
  ErrorListingTooManyPages = Error::Plain("the service's listing runs past 10000 pages");
  ErrorListingTooLarge = Error::Plain("the service's listing runs past 256 MiB");
  // Built at run time from json::kMaxValues, so the text follows that constant; were it 1000, the
  // message would read "the service's listing runs past 1000 values".
  ErrorListingTooManyValues = Error::Plain("the service's listing runs past " +
                                           std::to_string(json::kMaxValues) + " values");
  ErrorInvalidAppId = Error::Plain("the AppId is invalid");
  ErrorInvalidKeySize = Error::Plain("the KeySize is invalid");
  ErrorRequireAccount = NewVoxilError("this function cannot be called before creating an account");
  ErrorRequireNoAccount =
      NewVoxilError("this function cannot be called once an account has been created");
  // No assignment here reads another of these values, so reordering them changes no message.
  ErrorSdkClosed = NewVoxilError("this SDK instance has already been closed");
}

}  // namespace voxil::sdk
