// The halted thread's stack: return addresses taken on the halting thread (its stack is
// abandoned right after), symbolised later from the program's DWARF with libdw. Inlined
// calls get a frame each, as a debugger shows them.
#include "halt_backtrace.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "soc/soc_irq.h"

namespace {

constexpr int kHaltBacktraceFramesMax = 96;

struct HaltBacktrace {
    void* frames[kHaltBacktraceFramesMax];
    int count = 0;
    char thread[64] = {};
    int exception = 0;  // the interrupt being handled at the halt, 0 in a thread
};

HaltBacktrace halt_backtrace;

// On the halting thread: no symbolising here, only the addresses and who halted.
void halt_backtrace_capture() {
    halt_backtrace.count = backtrace(halt_backtrace.frames, kHaltBacktraceFramesMax);
    EngineExecutor* executor = engine_executor_current();
    std::snprintf(halt_backtrace.thread, sizeof halt_backtrace.thread, "%s",
                  executor ? engine_executor_name(executor) : "host");
    halt_backtrace.exception = engine_irq_active_exception();
}

std::string demangle(const char* name) {
    if (!name) return "??";
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : name;
    std::free(plain);
    return out;
}

// Paths as a reader of this tree knows them: relative to the source directory. Objects
// name their sources relative to the directory they were compiled in.
std::string source_path(const char* file, const char* compile_dir) {
    if (!file) return "??";
    std::filesystem::path path(file);
    if (path.is_relative() && compile_dir) path = std::filesystem::path(compile_dir) / path;
    path = path.lexically_normal();
    const std::filesystem::path root = std::filesystem::path(ZOZ_SOURCE_DIR).lexically_normal();
    const std::filesystem::path relative = path.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != "..") return relative.string();
    return path.string();
}

std::string die_function_name(Dwarf_Die* die) {
    Dwarf_Attribute attribute;
    for (int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
        if (dwarf_attr_integrate(die, name, &attribute)) return demangle(dwarf_formstring(&attribute));
    }
    if (dwarf_attr_integrate(die, DW_AT_name, &attribute)) return dwarf_formstring(&attribute);
    return "??";
}

struct HaltFrame {
    std::string function;
    std::string location;  // file:line
};

// The frames one address stands for: the inlined calls it sits in, innermost first, then
// the function that contains them.
template <typename Emit>
void halt_backtrace_frames_at(Dwfl* dwfl, Dwarf_Addr pc, Emit emit) {
    Dwfl_Module* module = dwfl_addrmodule(dwfl, pc);
    if (!module) {
        emit({"??", "??"});
        return;
    }
    Dwarf_Addr bias = 0;
    Dwarf_Die* cu = dwfl_module_addrdie(module, pc, &bias);
    Dwarf_Attribute compile_dir_attribute;
    const char* compile_dir =
        cu ? dwarf_formstring(dwarf_attr(cu, DW_AT_comp_dir, &compile_dir_attribute)) : nullptr;
    std::string location = "??";
    if (Dwfl_Line* line = dwfl_module_getsrc(module, pc)) {
        int number = 0;
        const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
        location = source_path(file, compile_dir) + ":" + std::to_string(number);
    }
    Dwarf_Die* scopes = nullptr;
    const int count = cu ? dwarf_getscopes(cu, pc - bias, &scopes) : 0;
    Dwarf_Files* files = nullptr;
    std::size_t file_count = 0;
    if (cu) dwarf_getsrcfiles(cu, &files, &file_count);
    bool emitted = false;
    for (int i = 0; i < count; i++) {
        const int tag = dwarf_tag(&scopes[i]);
        if (tag != DW_TAG_inlined_subroutine && tag != DW_TAG_subprogram) continue;
        emit({die_function_name(&scopes[i]), location});
        emitted = true;
        if (tag == DW_TAG_subprogram) break;
        // The caller's frame is at the inlined call's site.
        Dwarf_Word call_file = 0, call_line = 0;
        Dwarf_Attribute attribute;
        if (dwarf_formudata(dwarf_attr(&scopes[i], DW_AT_call_file, &attribute), &call_file) == 0 &&
            dwarf_formudata(dwarf_attr(&scopes[i], DW_AT_call_line, &attribute), &call_line) == 0 && files &&
            call_file < file_count) {
            location = source_path(dwarf_filesrc(files, call_file, nullptr, nullptr), compile_dir) + ":" +
                       std::to_string(call_line);
        } else {
            location = "??";
        }
    }
    std::free(scopes);
    if (!emitted) {
        const char* symbol = dwfl_module_addrname(module, pc);
        emit({demangle(symbol), location});
    }
}

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void halt_backtrace_install() {
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now, not on a thread whose heap may be gone
    engine_set_halt_observer(halt_backtrace_capture);
}

void halt_backtrace_print(std::FILE* out) {
    if (halt_backtrace.count == 0) return;
    char* debuginfo_path = nullptr;
    const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                      &debuginfo_path};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (!dwfl || dwfl_linux_proc_report(dwfl, getpid()) != 0 ||
        dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
        std::fprintf(out,
                     "zoz-sim: no backtrace of the halted thread: cannot read this program's debug "
                     "information (%s)\n",
                     dwfl_errmsg(-1));
        if (dwfl) dwfl_end(dwfl);
        return;
    }

    if (halt_backtrace.exception != 0) {
        const char* name = soc_irq_name(halt_backtrace.exception);
        std::fprintf(out, "zoz-sim: backtrace of the halted interrupt handler (%s%s, over thread \"%s\"):\n",
                     name ? name : "exception ", name ? "" : std::to_string(halt_backtrace.exception).c_str(),
                     halt_backtrace.thread);
    } else {
        std::fprintf(out, "zoz-sim: backtrace of the halted thread \"%s\":\n", halt_backtrace.thread);
    }
    std::vector<HaltFrame> frames;
    for (int i = 0; i < halt_backtrace.count; i++) {
        // A return address points after its call; the call's line is the one before.
        const Dwarf_Addr pc = reinterpret_cast<Dwarf_Addr>(halt_backtrace.frames[i]) - 1;
        halt_backtrace_frames_at(dwfl, pc, [&](const HaltFrame& frame) { frames.push_back(frame); });
    }
    // Above the halted code sits the halt machinery (the capture, the engine's halt, and
    // a sanitizer's interceptor in instrumented builds). Below and between the chip's
    // frames the engine's own (thread start, interrupt delivery, the callbacks' wrappers)
    // are simulation plumbing, not the chip's, and are left out.
    std::size_t first = 0;
    for (std::size_t i = 0; i < frames.size(); i++) {
        if (starts_with(frames[i].function, "engine_halt")) first = i + 1;
    }
    int number = 0;
    for (std::size_t i = first; i < frames.size(); i++) {
        const HaltFrame& frame = frames[i];
        if (frame.function == "start_thread" || starts_with(frame.function, "clone")) break;
        if (starts_with(frame.location, "platform/engine/") ||
            starts_with(frame.location, "/usr/include/c++/")) {
            continue;
        }
        std::fprintf(out, "  #%-2d %s at %s\n", number++, frame.function.c_str(), frame.location.c_str());
    }
    dwfl_end(dwfl);
}
