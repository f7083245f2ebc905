#pragma once
// A company-logo source for window tests: `cached` answers from a map the test fills, `resolve`
// records each call (with its thread) and may be held on a gate until the test releases it.
#include "app/ui/seams.h"
#include "support/fake_adapter.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kelvoro::uitest {

class FakeLogoSource final : public ui::CompanyLogoSource {
public:
    struct Call {
        std::string symbol;
        std::string exchange;
        std::string theme;
        bool gui_thread = false;
    };

    std::shared_ptr<const company_logos::CompanyLogoAsset> cached(std::string_view symbol, std::string_view exchange,
                                                                  std::string_view theme) const override {
        std::lock_guard lock(_mutex);
        _cached_calls.push_back({std::string(symbol), std::string(exchange), std::string(theme), true});
        const auto it = cache.find({std::string(symbol), std::string(theme)});
        if (it == cache.end())
            return nullptr;
        return std::make_shared<const company_logos::CompanyLogoAsset>(it->second);
    }

    company_logos::CompanyLogoAsset resolve(std::string_view symbol, std::string_view exchange, std::string_view theme,
                                            bool) override {
        std::shared_ptr<fakes::ManualEvent> held;
        std::function<company_logos::CompanyLogoAsset(const std::string&)> respond;
        {
            std::lock_guard lock(_mutex);
            _resolved.push_back({std::string(symbol), std::string(exchange), std::string(theme),
                                 QThread::currentThread() == QCoreApplication::instance()->thread()});
            held = gate;
            respond = answer;
        }
        if (held)
            held->wait();
        if (respond)
            return respond(std::string(symbol));
        company_logos::CompanyLogoAsset none;
        none.symbol = std::string(symbol);
        none.status = company_logos::CompanyLogoStatus::UNCONFIGURED;
        return none;
    }

    std::vector<Call> resolved() const {
        std::lock_guard lock(_mutex);
        return _resolved;
    }
    std::vector<Call> cached_calls() const {
        std::lock_guard lock(_mutex);
        return _cached_calls;
    }

    // Set before the window asks (GUI thread); read under the lock by the workers.
    std::map<std::pair<std::string, std::string>, company_logos::CompanyLogoAsset> cache; // (symbol, theme)
    std::shared_ptr<fakes::ManualEvent> gate;
    std::function<company_logos::CompanyLogoAsset(const std::string& symbol)> answer;

private:
    mutable std::mutex _mutex;
    mutable std::vector<Call> _cached_calls;
    std::vector<Call> _resolved;
};

// Records the links the window asks the desktop to open.
class RecordingUrlOpener final : public ui::UrlOpener {
public:
    std::vector<QUrl> opened;
    // False: the desktop refuses every link (recorded all the same).
    bool accept = true;
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return accept;
    }
};

// A small PNG made here, so no image file is needed.
inline std::string png_bytes(int width = 4, int height = 4) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data.toStdString();
}

inline company_logos::CompanyLogoAsset logo_asset(std::string symbol, std::string provider_id,
                                                  std::optional<std::string> bytes) {
    company_logos::CompanyLogoAsset asset;
    asset.symbol = std::move(symbol);
    asset.provider_id = std::move(provider_id);
    asset.status = bytes ? company_logos::CompanyLogoStatus::AVAILABLE : company_logos::CompanyLogoStatus::UNCONFIGURED;
    asset.image_bytes = std::move(bytes);
    asset.content_type = "image/png";
    asset.message = "Twelve Data logo.";
    return asset;
}

// Lets every task on the global pool finish, then delivers the reports they posted. The bound is
// a hang guard, not a timing assertion; held fakes must be released first.
inline bool settle_global_pool() {
    const bool done = QThreadPool::globalInstance()->waitForDone(30000);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    return done;
}

} // namespace kelvoro::uitest
