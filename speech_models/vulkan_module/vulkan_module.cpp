// The ggml Vulkan backend as a module of its own (libsorvanta-ggml-vulkan.so).
// The program opens it only when Whisper runs on Vulkan or the Vulkan probe
// runs (speech_models/whisper_cpp/vulkan_backend.h), so the Vulkan loader,
// the driver and the backend's static initialisers stay out of every other
// command. The module carries the backend itself; ggml's core functions are
// the executable's, which exports them.
#include <vulkan/vulkan.h>

#include <cstring>
#include <vector>

// Whether the Vulkan device named `name` is a CPU rasteriser (Mesa's
// lavapipe and the like). ggml names a Vulkan device by its device name.
extern "C" __attribute__((visibility("default"))) int sorvanta_vk_is_software_device(const char* name) {
    if (name == nullptr) return 0;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return 0;
    uint32_t count = 0;
    std::vector<VkPhysicalDevice> devices;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS) {
        devices.resize(count);
        if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) != VK_SUCCESS) count = 0;
        devices.resize(count);
    }
    int software = 0;
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(device, &props);
        if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && std::strcmp(name, props.deviceName) == 0) software = 1;
    }
    vkDestroyInstance(instance, nullptr);
    return software;
}
