// This target never resets on a crash: it halts so the report stays readable.
extern "C" bool vorn_crash_handler(bool debugger_attached) {
    (void)debugger_attached;
    return false;
}
