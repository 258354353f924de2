// The COM objects that offer a received selection to Windows Explorer as virtual files.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <memory>
#include <vector>

#include "clipboard/virtual_files/file_contents_provider.h"
#include "clipboard/virtual_files/file_group_descriptor.h"
#include "clipboard/virtual_files/format_request.h"
#include "clipboard/virtual_files/handed_out_objects_win.h"

namespace brm::clipboard {

// A data object (IDataObject, IDataObjectAsyncCapability) with one reference for the caller; or
// E_INVALIDARG (descriptor refused) or E_FAIL (format registration failed). It and every object made
// from it belong to `handed_out`, and are cut off with it.
HRESULT create_virtual_file_data_object(const std::vector<DescriptorEntry>& entries,
                                        std::shared_ptr<FileContents> provider,
                                        std::vector<std::byte> remote_origin,
                                        std::shared_ptr<HandedOutObjects> handed_out, IDataObject** out) noexcept;

}  // namespace brm::clipboard
