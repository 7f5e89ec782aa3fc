/*
 * Maps each Reason and each OutcomeKind to a fixed English key, one switch per enum. ReasonKey
 * gives an empty string for kNone and for any value its switch does not name. OutcomeKey gives
 * "left_alone" for kLeftAlone and for any unnamed kind.
 */
#include "cli/outcome_keys.h"

namespace txtenc::cli {

const char* ReasonKey(Reason reason) {
  switch (reason) {
    case Reason::kNone:
      return "";
    case Reason::kUnreadable:
      return "unreadable";
    case Reason::kTooLarge:
      return "too_large";
    case Reason::kReadOnly:
      return "read_only";
    case Reason::kWriteFailed:
      return "write_failed";
    case Reason::kOriginalNotKept:
      return "original_not_kept";
    case Reason::kUnknownEncoding:
      return "unknown_encoding";
    case Reason::kOtherEncoding:
      return "other_encoding";
    // Keys need not echo the enumerator names: kMaybeGbk gives "maybe_gbk_already" and kLoss gives
    // "would_lose_characters".
    case Reason::kMaybeGbk:
      return "maybe_gbk_already";
    case Reason::kCannotConvert:
      return "cannot_convert_encoding";
    case Reason::kNul:
      return "nul_byte";
    case Reason::kLoss:
      return "would_lose_characters";
    case Reason::kReadBack:
      return "read_back_differs";
    case Reason::kFolderUnreadable:
      return "folder_unreadable";
    case Reason::kFolderChanged:
      return "folder_changed";
    case Reason::kPathTooLong:
      return "path_too_long";
    case Reason::kLinkOutside:
      return "link_outside";
    case Reason::kLinkLoop:
      return "link_loop";
    case Reason::kDanglingLink:
      return "dangling_link";
    case Reason::kNotRegularFile:
      return "not_regular_file";
  }
  // Reached only for a value outside the listed enumerators, which then reads like kNone.
  return "";
}

const char* OutcomeKey(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kConverted:
      return "converted";
    case OutcomeKind::kAlready:
      return "already";
    case OutcomeKind::kLeftAlone:
      // kLeftAlone breaks out to share the final return, so an out-of-range kind also gives
      // "left_alone".
      break;
  }
  return "left_alone";
}

}  // namespace txtenc::cli
