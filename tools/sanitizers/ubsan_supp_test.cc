// Built and run by ubsan_supp_test.sh with the sanitized build's flags. Without an argument it makes a
// JavaScriptCore VM and tears it down, which runs the library's shared_ptr releases through this binary's
// instrumented copy of the release path (the report ubsan.supp silences). With "own-vptr" it casts a pointer
// to a type its object does not have and calls a member through it, in code of its own: the same vptr
// check, which must still report.
#include <jsc/jsc.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct Shape {
  virtual ~Shape() = default;
};
struct Circle : Shape {
  int radius() const { return 1; }
};

// Volatile, so that the compiler cannot see the real type.
Shape* volatile g_shape = nullptr;

}  // namespace

int main(int argc, char** argv) {
  // A shared_ptr released while a weak_ptr holds its control block: this binary gets (and exports) its
  // own copy of the out-of-line release path.
  {
    auto shape = std::make_shared<Shape>();
    std::weak_ptr<Shape> watcher = shape;
    shape.reset();
  }
  if (argc > 1 && std::strcmp(argv[1], "own-vptr") == 0) {
    Shape plain;
    g_shape = &plain;
    std::printf("%d\n", static_cast<Circle*>(g_shape)->radius());
    return 0;
  }
  JSCVirtualMachine* vm = jsc_virtual_machine_new();
  JSCContext* context = jsc_context_new_with_virtual_machine(vm);
  JSCValue* value = jsc_context_evaluate(context, "[1, 2, 3].map((x) => x * 2).join()", -1);
  char* text = jsc_value_to_string(value);
  std::printf("%s\n", text);
  g_free(text);
  g_object_unref(value);
  g_object_unref(context);
  g_object_unref(vm);
  return 0;
}
