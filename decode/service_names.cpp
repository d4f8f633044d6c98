#include "decode/service_names.h"

#include "core/hex_codec.h"

namespace decode {

std::string_view ServiceName(std::uint8_t request_id) {
  switch (request_id) {
    // SAE J1979 modes.
    case 0x01: return "mode 01: current data";
    case 0x02: return "mode 02: freeze frame data";
    case 0x03: return "mode 03: stored trouble codes";
    case 0x04: return "mode 04: clear trouble codes and stored values";
    case 0x05: return "mode 05: oxygen sensor monitoring results";
    case 0x06: return "mode 06: on-board monitoring results";
    case 0x07: return "mode 07: pending trouble codes";
    case 0x08: return "mode 08: control of an on-board system";
    case 0x09: return "mode 09: vehicle information";
    case 0x0A: return "mode 0A: permanent trouble codes";
    // ISO 14230-3.
    case 0x10: return "startDiagnosticSession";
    case 0x11: return "ecuReset";
    case 0x12: return "readFreezeFrameData";
    case 0x13: return "readDiagnosticTroubleCodes";
    case 0x14: return "clearDiagnosticInformation";
    case 0x17: return "readStatusOfDiagnosticTroubleCodes";
    case 0x18: return "readDiagnosticTroubleCodesByStatus";
    case 0x1A: return "readEcuIdentification";
    case 0x20: return "stopDiagnosticSession";
    case 0x21: return "readDataByLocalIdentifier";
    case 0x22: return "readDataByCommonIdentifier";
    case 0x23: return "readMemoryByAddress";
    case 0x26: return "setDataRates";
    case 0x27: return "securityAccess";
    case 0x2C: return "dynamicallyDefineLocalIdentifier";
    case 0x2E: return "writeDataByCommonIdentifier";
    case 0x2F: return "inputOutputControlByCommonIdentifier";
    case 0x30: return "inputOutputControlByLocalIdentifier";
    case 0x31: return "startRoutineByLocalIdentifier";
    case 0x32: return "stopRoutineByLocalIdentifier";
    case 0x33: return "requestRoutineResultsByLocalIdentifier";
    case 0x34: return "requestDownload";
    case 0x35: return "requestUpload";
    case 0x36: return "transferData";
    case 0x37: return "requestTransferExit";
    case 0x38: return "startRoutineByAddress";
    case 0x39: return "stopRoutineByAddress";
    case 0x3A: return "requestRoutineResultsByAddress";
    case 0x3B: return "writeDataByLocalIdentifier";
    case 0x3D: return "writeMemoryByAddress";
    case 0x3E: return "testerPresent";
    case 0x81: return "startCommunication";
    case 0x82: return "stopCommunication";
    case 0x83: return "accessTimingParameters";
    default: return {};
  }
}

std::string NegativeCodeName(std::uint8_t code) {
  switch (code) {
    case 0x10: return "generalReject";
    case 0x11: return "serviceNotSupported";
    case 0x12: return "subFunctionNotSupported-invalidFormat";
    case 0x21: return "busy-repeatRequest";
    case 0x22: return "conditionsNotCorrect-requestSequenceError";
    case 0x23: return "routineNotComplete";
    case 0x31: return "requestOutOfRange";
    case 0x33: return "securityAccessDenied";
    case 0x35: return "invalidKey";
    case 0x36: return "exceedNumberOfAttempts";
    case 0x37: return "requiredTimeDelayNotExpired";
    case 0x40: return "downloadNotAccepted";
    case 0x41: return "improperDownloadType";
    case 0x42: return "canNotDownloadToSpecifiedAddress";
    case 0x43: return "canNotDownloadNumberOfBytesRequested";
    case 0x50: return "uploadNotAccepted";
    case 0x51: return "improperUploadType";
    case 0x52: return "canNotUploadFromSpecifiedAddress";
    case 0x53: return "canNotUploadNumberOfBytesRequested";
    case 0x71: return "transferSuspended";
    case 0x72: return "transferAborted";
    case 0x74: return "illegalAddressInBlockTransfer";
    case 0x75: return "illegalByteCountInBlockTransfer";
    case 0x76: return "illegalBlockTransferType";
    case 0x77: return "blockTransferDataChecksumError";
    case 0x78: return "requestCorrectlyReceived-ResponsePending";
    case 0x79: return "incorrectByteCountDuringBlockTransfer";
    case 0x80: return "serviceNotSupportedInActiveDiagnosticMode";
    default: break;
  }
  // Past the codes the standard names, the rest of the byte is left to the
  // vehicle manufacturers.
  if (code > 0x80) return "0x" + core::HexByte(code) + ", manufacturer-specific";
  return "0x" + core::HexByte(code) + ", not in ISO 14230";
}

}  // namespace decode
