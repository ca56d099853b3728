/*
 * Decodes a command's TLV fields structure into the slot arrays of a MatterCommandFields, indexed
 * by context tag number. Each recognised element type goes to its own array, and unsigned integers
 * inside an array element are appended to one shared list. The present flags mark which tags
 * decoded without error. The reader must already sit on the structure itself, because its type is
 * checked before it is entered.
 */
#include "matter/matter_command_fields.h"

bool matter_command_fields_read(MatterTlvReader& r, MatterCommandFields& f) {
    if (r.type() != MatterTlvTypeStructure || r.enter_container() != MatterErrorOk) return false;
    MatterError error = MatterErrorOk;
    while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
        // Non-context tags, and context numbers at or past kCount, are skipped without affecting
        // the result.
        if (r.tag().form != MatterTlvTagFormContext || r.tag().number >= MatterCommandFields::kCount)
            continue;
        const std::uint32_t t = r.tag().number;
        switch (r.type()) {
            case MatterTlvTypeUnsignedInteger:
                error = r.get(f.number[t]);
                break;
            case MatterTlvTypeBoolean:
                error = r.get(f.flag[t]);
                break;
            case MatterTlvTypeUtf8String:
                error = r.get(f.text[t]);
                break;
            case MatterTlvTypeByteString:
                error = r.get(f.bytes[t]);
                break;
            case MatterTlvTypeNull:
                f.null[t] = true;
                break;
            // Each array element is read as a 64-bit unsigned value into the shared list. Once
            // kListCapacity is reached, later values are dropped and list_overflow is set, but
            // reading continues to the array's end.
            case MatterTlvTypeArray:
                error = r.enter_container();
                while (error == MatterErrorOk && (error = r.next()) == MatterErrorOk) {
                    std::uint64_t v = 0;
                    error = r.get(v);
                    if (f.list_count < MatterCommandFields::kListCapacity) {
                        f.list[f.list_count++] = v;
                    } else {
                        f.list_overflow = true;
                    }
                }
                // Reaching the end of the array is the normal exit; any other error skips
                // exit_container and also ends the outer loop.
                if (error == MatterErrorEndOfTlv) error = r.exit_container();
                break;
            case MatterTlvTypeStructure:
                return matter_command_fields_read(r, f);
            // Any other element type fails the whole read at once.
            default:
                return false;
        }
        // A repeated tag overwrites both the earlier value and its present flag.
        f.present[t] = error == MatterErrorOk;
    }
    // True only when the loop reached the end of the structure; an error on any field makes the
    // whole read fail.
    return error == MatterErrorEndOfTlv;
}
