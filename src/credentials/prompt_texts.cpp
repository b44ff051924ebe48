// The dialog's texts come from the library's own module, found by its name.
#include "credentials/prompt_texts.h"

#include "control/library_state.h"
#include "credentials/string_ids.h"
#include "platform/platform.h"

namespace {

void loadText(void *module, uint32_t id, WideChar *buffer) {
    buffer[0] = 0;
    platform.loadString(module, id, buffer, (int32_t)PROMPT_TEXT_CAPACITY);
}

}  // namespace

void loadPromptTexts(PromptTextBuffers *buffers, PromptTexts *texts) {
    void *module = platform.findModule(MODULE_NAME);
    loadText(module, IDS_PROMPT_TITLE, buffers->title);
    loadText(module, IDS_OK, buffers->okText);
    loadText(module, IDS_CANCEL, buffers->cancelText);
    loadText(module, IDS_FONT_FACE, buffers->fontFace);
    loadText(module, IDS_FONT_SIZE, buffers->pointSize);
    texts->title = buffers->title;
    texts->okText = buffers->okText;
    texts->cancelText = buffers->cancelText;
    texts->fontFace = buffers->fontFace;
    // The size is the number its text reads as, in 16 bits; 0 means the default.
    uint16_t size = (uint16_t)platform.wideToInteger(buffers->pointSize);
    texts->pointSize = size != 0 ? size : DEFAULT_POINT_SIZE;
}
