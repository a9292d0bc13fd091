// Running out of memory anywhere in the load must end like any other failed load: the message
// box, then exit code 0. The global allocator is replaced here so one chosen allocation fails;
// this binary holds nothing else, so no other test runs under the replacement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "editor/bootduet_form.h"
#include "forms/controls/application.h"
#include "forms/screen/headless_backend.h"
#include "tests/support/scratch_dir.h"

namespace {

// The allocator can be reached through nothing but process-wide state. -1 is disarmed; n >= 0
// lets n more allocations through, fails the next one, and disarms.
long allocations_before_failure = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (allocations_before_failure == 0) {
    allocations_before_failure = -1;
    throw std::bad_alloc();
  }
  if (allocations_before_failure > 0) --allocations_before_failure;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace bootduet::editor {
namespace {

TEST(LoadOutOfMemory, EveryFailedAllocationShowsTheMessageAndEndsWithZero) {
  test_support::ScratchDir tree;
  tree.write("AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n");
  tree.write("CONFIG.SYS", "FILES=40\r\n");
  const dos::CommandLine command_line(tree.root().string());

  // Fail the first allocation of the load, then the second, and so on, until a load gets
  // through with none failed.
  for (long failing = 0;; ++failing) {
    dos::Files files;
    auto owned = std::make_unique<forms::HeadlessBackend>();
    forms::HeadlessBackend& backend = *owned;
    backend.queue(forms::KeyEvent{forms::Key::Escape, 0, {}});
    forms::Application app(std::move(owned));
    EditorState state;
    forms::FormDescription description = bootduet_form(files, command_line, state);
    for (auto& binding : description.events) {
      if (binding.event != forms::EventKind::Load) continue;
      binding.handler = [load = binding.handler, failing](forms::Application& a) {
        allocations_before_failure = failing;
        load(a);
      };
    }
    app.describe(std::move(description));

    try {
      app.LoadForm(kFormName);
      const bool injected = allocations_before_failure < 0;
      allocations_before_failure = -1;
      ASSERT_FALSE(injected) << "allocation " << failing << " failed, yet the load went on";
      EXPECT_FALSE(backend.queue_empty()) << "a good load shows no message";
      break;
    } catch (const forms::ProgramEnd& end) {
      allocations_before_failure = -1;
      EXPECT_EQ(end.exit_code, 0) << "allocation " << failing;
      EXPECT_TRUE(backend.queue_empty()) << "allocation " << failing << ": no message box";
    } catch (const std::bad_alloc&) {
      allocations_before_failure = -1;
      ADD_FAILURE() << "allocation " << failing << " escaped the load's error trap";
    } catch (const RunTimeError& e) {
      allocations_before_failure = -1;
      ADD_FAILURE() << "allocation " << failing << " escaped as error " << e.number();
    }
  }
}

}  // namespace
}  // namespace bootduet::editor
