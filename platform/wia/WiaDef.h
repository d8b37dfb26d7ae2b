/*
 * Gives the numbers that the WIA interfaces exchange: property IDs for IWiaPropertyStorage, device
 * and item type bits, the data type and intent values of image items, transfer message codes, and
 * HRESULTs. Each is a plain constexpr, so it can be compared, masked or put into a PROPSPEC
 * directly.
 */
#pragma once
// WIA property IDs, flags and result codes.

#include "com/Com.h"

// Device enumeration.
constexpr LONG WIA_DEVINFO_ENUM_LOCAL = 0x10;

// Device information properties.
constexpr PROPID WIA_DIP_DEV_ID = 2;
// These are read by ID through ReadMultiple on a storage from the device enumerator. A device that
// lacks one yields VT_EMPTY in its slot rather than a failure.
constexpr PROPID WIA_DIP_VEND_DESC = 3;
constexpr PROPID WIA_DIP_DEV_DESC = 4;
constexpr PROPID WIA_DIP_DEV_TYPE = 5;
constexpr PROPID WIA_DIP_PORT_NAME = 6;
constexpr PROPID WIA_DIP_DEV_NAME = 7;
constexpr PROPID WIA_DIP_SERVER_NAME = 8;
constexpr PROPID WIA_DIP_REMOTE_DEV_ID = 9;
constexpr PROPID WIA_DIP_UI_CLSID = 10;
constexpr PROPID WIA_DIP_HW_CONFIG = 11;
constexpr PROPID WIA_DIP_BAUDRATE = 12;
constexpr PROPID WIA_DIP_STI_GEN_CAPABILITIES = 13;
constexpr PROPID WIA_DIP_WIA_VERSION = 14;
constexpr PROPID WIA_DIP_DRIVER_VERSION = 15;
constexpr PROPID WIA_DIP_PNP_ID = 16;
constexpr PROPID WIA_DIP_STI_DRIVER_VERSION = 17;

// WIA_DIP_DEV_TYPE: the device class in the high word.
constexpr LONG StiDeviceTypeScanner = 1;
// 1 << 16 is 0x00010000, so a WIA_DIP_DEV_TYPE value is matched on its high word, for example
// (type >> 16) == StiDeviceTypeScanner.
constexpr LONG WIA_DEV_TYPE_SCANNER = StiDeviceTypeScanner << 16;

// Device properties read from image items.
constexpr PROPID WIA_DPS_DOCUMENT_HANDLING_SELECT = 3088;
// Device properties occupy 3088 to 3107, apart from the item properties from WIA_IPA_FIRST (4098)
// and the scan item properties from 6146 on.
constexpr PROPID WIA_DPS_OPTICAL_XRES = 3090;
constexpr PROPID WIA_DPS_OPTICAL_YRES = 3091;
constexpr PROPID WIA_DPS_PAGE_SIZE = 3097;
constexpr PROPID WIA_DPS_PAGE_WIDTH = 3098;
constexpr PROPID WIA_DPS_PAGE_HEIGHT = 3099;
constexpr PROPID WIA_DPS_PREVIEW = 3100;
constexpr PROPID WIA_DPS_TRANSPARENCY_STATUS = 3107;

// Item properties.
constexpr PROPID WIA_IPA_FIRST = 4098;
// The first item property shares WIA_IPA_FIRST's value, 4098.
constexpr PROPID WIA_IPA_ITEM_NAME = 4098;
constexpr PROPID WIA_IPA_FULL_ITEM_NAME = 4099;
constexpr PROPID WIA_IPA_ITEM_TIME = 4100;
constexpr PROPID WIA_IPA_DATATYPE = 4103;
constexpr PROPID WIA_IPA_DEPTH = 4104;
constexpr PROPID WIA_IPA_PREFERRED_FORMAT = 4105;
constexpr PROPID WIA_IPA_FORMAT = 4106;
constexpr PROPID WIA_IPA_PIXELS_PER_LINE = 4112;
constexpr PROPID WIA_IPA_FILENAME_EXTENSION = 4123;
constexpr PROPID WIA_IPS_CUR_INTENT = 6146;
constexpr PROPID WIA_IPS_XRES = 6147;
constexpr PROPID WIA_IPS_YRES = 6148;
constexpr PROPID WIA_IPS_BRIGHTNESS = 6154;
constexpr PROPID WIA_IPS_CONTRAST = 6155;
constexpr PROPID WIA_IPS_DESKEW_X = 6162;
constexpr PROPID WIA_IPS_DESKEW_Y = 6163;
constexpr PROPID WIA_IPS_MAX_VERTICAL_SIZE = 6166;
constexpr PROPID WIA_IPS_MIN_VERTICAL_SIZE = 6168;

// Item type flags.
constexpr LONG WiaItemTypeFree = 0x0;
// Each type is a single bit, so a type is tested with &; Image | Transfer is 0x2001.
// WiaItemTypeFree is zero and sets no bit, so it can only be matched by equality.
constexpr LONG WiaItemTypeImage = 0x1;
constexpr LONG WiaItemTypeFile = 0x2;
constexpr LONG WiaItemTypeFolder = 0x4;
constexpr LONG WiaItemTypeRoot = 0x8;
constexpr LONG WiaItemTypeDevice = 0x40;
constexpr LONG WiaItemTypeTransfer = 0x2000;

// WIA_IPA_DATATYPE values.
constexpr LONG WIA_DATA_THRESHOLD = 0;
// These are single values compared with ==, not flags to combine.
constexpr LONG WIA_DATA_DITHER = 1;
constexpr LONG WIA_DATA_GRAYSCALE = 2;
constexpr LONG WIA_DATA_COLOR = 3;

// WIA_IPS_CUR_INTENT: an image type in the low bits, size and quality flags above.
constexpr LONG WIA_INTENT_NONE = 0x0;
// The image type bits sit under WIA_INTENT_IMAGE_TYPE_MASK and the size flags under
// WIA_INTENT_SIZE_MASK. COLOR | MAXIMIZE_QUALITY is 0x20001; masking gives 0x1 and 0x20000.
constexpr LONG WIA_INTENT_IMAGE_TYPE_COLOR = 0x1;
constexpr LONG WIA_INTENT_IMAGE_TYPE_GRAYSCALE = 0x2;
constexpr LONG WIA_INTENT_IMAGE_TYPE_TEXT = 0x4;
constexpr LONG WIA_INTENT_IMAGE_TYPE_MASK = 0xF;
constexpr LONG WIA_INTENT_MINIMIZE_SIZE = 0x10000;
constexpr LONG WIA_INTENT_MAXIMIZE_QUALITY = 0x20000;
constexpr LONG WIA_INTENT_SIZE_MASK = 0xF0000;

// Transfer messages.
constexpr LONG WIA_TRANSFER_MSG_STATUS = 1;
// Values for WiaTransferParams::lMessage as a transfer reports to its callback.
constexpr LONG WIA_TRANSFER_MSG_END_OF_STREAM = 2;
constexpr LONG WIA_TRANSFER_MSG_END_OF_TRANSFER = 3;
constexpr LONG WIA_TRANSFER_MSG_DEVICE_STATUS = 5;
constexpr LONG WIA_TRANSFER_MSG_NEW_PAGE = 6;

// Failures of devices and transfers (facility 33).
constexpr HRESULT WIA_ERROR_GENERAL_ERROR = static_cast<HRESULT>(0x80210001);
// The top bit marks failure and 0x21 (33) is the facility; the low word is the code, from 1
// upward.
constexpr HRESULT WIA_ERROR_PAPER_JAM = static_cast<HRESULT>(0x80210002);
constexpr HRESULT WIA_ERROR_PAPER_EMPTY = static_cast<HRESULT>(0x80210003);
constexpr HRESULT WIA_ERROR_PAPER_PROBLEM = static_cast<HRESULT>(0x80210004);
constexpr HRESULT WIA_ERROR_OFFLINE = static_cast<HRESULT>(0x80210005);
constexpr HRESULT WIA_ERROR_BUSY = static_cast<HRESULT>(0x80210006);
constexpr HRESULT WIA_ERROR_WARMING_UP = static_cast<HRESULT>(0x80210007);
constexpr HRESULT WIA_ERROR_USER_INTERVENTION = static_cast<HRESULT>(0x80210008);
constexpr HRESULT WIA_ERROR_ITEM_DELETED = static_cast<HRESULT>(0x80210009);
constexpr HRESULT WIA_ERROR_DEVICE_COMMUNICATION = static_cast<HRESULT>(0x8021000A);
constexpr HRESULT WIA_ERROR_INVALID_COMMAND = static_cast<HRESULT>(0x8021000B);
constexpr HRESULT WIA_ERROR_INCORRECT_HARDWARE_SETTING = static_cast<HRESULT>(0x8021000C);
constexpr HRESULT WIA_ERROR_DEVICE_LOCKED = static_cast<HRESULT>(0x8021000D);
// Despite the S_ in its name, this value has the failure bit set, so FAILED() is true for it.
constexpr HRESULT WIA_S_NO_DEVICE_AVAILABLE = static_cast<HRESULT>(0x80210015);
constexpr HRESULT WIA_ERROR_COVER_OPEN = static_cast<HRESULT>(0x80210016);
// A written property value that the device could not take exactly (success).
constexpr HRESULT WIA_S_VALUE_ADJUSTED = static_cast<HRESULT>(0x00210001);
