// Sanitizer defaults for the targets whose input reaches Qt's JSON parser.
//
// Qt 5.15.8's QJsonDocument::fromJson leaks the earlier value of a duplicated
// member name when that value is an object or an array:
// {"data":{"mch_cert":"S"},"data":{}} loses 24 bytes plus the dropped
// object's content on every parse. The leak is inside Qt (a five-line program
// that only calls fromJson shows it too), so the fuzz run leaves out exactly
// the leaks allocated under fromJson and still reports every other one.
//
// Qt is built without frame pointers: the fast unwinder stops inside Qt and
// never reaches fromJson, so these targets record allocation stacks with the
// slow unwinder. That costs executions per second, which is why only the
// targets that parse JSON link this file.

extern "C" const char* __lsan_default_suppressions() {
    return "leak:QJsonDocument::fromJson\n";
}

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:malloc_context_size=16";
}
