// The application object: keeps the module instance, starts and stops the kit, owns the message
// loop and makes the framework's strategies and localizers on request.
#pragma once

#include "gui/HtmlGuiLoop.h"
#include "gui/Interfaces.h"

#include <windows.h>

#include <memory>
#include <string>

namespace GuiFramework {

class IViewHolder {
public:
    virtual ~IViewHolder() = default;
    virtual void SetInstance(HINSTANCE instance) = 0;
    virtual HINSTANCE GetInstance() = 0;
    virtual std::shared_ptr<IGuiLoop> GetGuiLoop() = 0;
    virtual void Init() = 0;
};

class BaseViewHolder : public IViewHolder {
public:
    void SetInstance(HINSTANCE newInstance) override { instance = newInstance; }
    HINSTANCE GetInstance() override { return instance; }

protected:
    HINSTANCE instance = nullptr;
};

// Derived application objects override Init and call this one first.
class HtmlViewHolder : public BaseViewHolder {
public:
    HtmlViewHolder() = default;
    // Stops the kit, then releases the loop.
    ~HtmlViewHolder() override;
    HtmlViewHolder(const HtmlViewHolder&) = delete;
    HtmlViewHolder& operator=(const HtmlViewHolder&) = delete;

    // Empty before Init.
    std::shared_ptr<IGuiLoop> GetGuiLoop() override { return guiLoop; }
    // Starts the kit and makes a new message loop.
    void Init() override;

    virtual std::shared_ptr<IHtmlViewStrategy> CreateMoveStrategy();
    virtual std::shared_ptr<IHtmlViewStrategy> CreateEmptyStrategy();
    // Creates the file's folders; throws boost's file-system error when it cannot.
    virtual std::shared_ptr<IHtmlViewStrategy> CreatePlacementStrategy(const std::wstring& filePath);
    virtual std::shared_ptr<IHtmlViewStrategy> CreateResizeStrategy();
    virtual std::shared_ptr<IHtmlViewStrategy> CreateRoundRectStrategy(int ellipseWidth, int ellipseHeight);
    virtual std::shared_ptr<IHtmlViewStrategy> CreateIgnoreExitStrategy();
    virtual std::shared_ptr<IHtmlLocalizer> CreateHtmlLocalizer();
    virtual std::shared_ptr<ILocalizer> CreateLocalizer();

protected:
    std::shared_ptr<IGuiLoop> guiLoop;
};

}  // namespace GuiFramework
