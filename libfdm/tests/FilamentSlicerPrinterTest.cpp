// FilamentSlicer: the printer it selects at construction from the preferences
// (recent printers, profile and material indices, damaged values) and the
// recent printers it writes back at teardown.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"

namespace {

using printer_test::CapturedStreams;
using Names = std::list<std::string>;

// Printer A offers two profiles and two materials, B one of each. For A the valid profile indices
// are therefore 0, 1 and 2, the last being the custom profile, and the valid material indices 0
// and 1.
class FilamentSlicerPrinterTest : public ::testing::Test
{
protected:
  FilamentSlicerPrinterTest()
  {
    m_Scratch.addPrinter("A", 2, 2);
    m_Scratch.addPrinter("B", 1, 1);
  }

  // The preferences are written first because the service reads them while it is constructed. What
  // it prints meanwhile is handed back through err when the caller asks for it.
  std::unique_ptr<FilamentSlicer> make(const std::string &preferences, std::string *err = nullptr)
  {
    m_Scratch.writePreferences(preferences);
    CapturedStreams streams(true);
    auto service = m_Scratch.makeService();
    if (err != nullptr) {
      *err = streams.err();
    }
    return service;
  }
  // Takes the service by value so that its destructor runs here, then reads the list back through
  // the application to see what that destructor wrote.
  std::string teardown(std::unique_ptr<FilamentSlicer> service)
  {
    CapturedStreams quiet(true);
    service.reset();
    return m_Scratch.application().getEnvironment()->readPreference("last_used_printers");
  }

  service_test::ServiceScratch m_Scratch{"service_printer"};
};

TEST_F(FilamentSlicerPrinterTest, SelectsTheMostRecentPrinterAndWritesTheListBack)
{
  auto service = make("last_used_printers A,B\n");
  EXPECT_EQ(service->recentPrinters(), Names({"A", "B"}));
  EXPECT_EQ(service->recentPrintersLimit(), 5);
  EXPECT_EQ(service->currentPrinterName(), "A");
  // The teardown replaces the line rather than adding one.
  EXPECT_EQ(teardown(std::move(service)), "A,B");
  const std::string text = m_Scratch.readPreferences();
  // The first and the last occurrence are the same one, so the key stands in the file once.
  EXPECT_EQ(text.find("last_used_printers"), text.rfind("last_used_printers"));

  service = make("last_used_printers B\n");
  EXPECT_EQ(service->currentPrinterName(), "B");
  // The front of the list is the most recent printer. The teardown writes the list as it then
  // stands, including changes made after construction.
  service->recentPrinters().push_front("A");
  EXPECT_EQ(teardown(std::move(service)), "A,B");
}

TEST_F(FilamentSlicerPrinterTest, EmptyNamesInTheListAreSkipped)
{
  // An empty name at the end, at the start or between two commas is dropped on reading, so the
  // teardown writes the cleaned list "A,B" in each case.
  for (const char *list : {"A,B,", ",A,,B", "A,B"}) {
    auto service = make(std::string("last_used_printers ") + list + "\n");
    EXPECT_EQ(service->recentPrinters(), Names({"A", "B"})) << list;
    EXPECT_EQ(service->currentPrinterName(), "A") << list;
    EXPECT_EQ(teardown(std::move(service)), "A,B") << list;
  }
  // Commas alone give an empty list, not a list of empty names.
  auto service = make("last_used_printers ,,\n");
  EXPECT_TRUE(service->recentPrinters().empty());
}

TEST_F(FilamentSlicerPrinterTest, ANameWithABlankReadsBackWhole)
{
  m_Scratch.addPrinter("My Printer");
  // The blank after the key ends the key, and the rest of the line is the value. A reader that
  // stopped at the next blank would find a printer called "My".
  auto service = make("last_used_printers My Printer,A\n");
  EXPECT_EQ(service->recentPrinters(), Names({"My Printer", "A"}));
  EXPECT_EQ(service->currentPrinterName(), "My Printer");
  EXPECT_EQ(teardown(std::move(service)), "My Printer,A");
}

TEST_F(FilamentSlicerPrinterTest, AGonePrinterFallsBackToTheFirst)
{
  std::string err;
  auto service = make("last_used_printers Gone,B\n", &err);
  EXPECT_NE(err.find("Cannot find printer Gone"), std::string::npos) << err;
  // The fallback is the first installed printer, A, and not the next recent one, B. The missing
  // name stays in the list, so the printer can be selected again should it come back.
  EXPECT_EQ(service->currentPrinterName(), "A");
  EXPECT_EQ(service->recentPrinters(), Names({"Gone", "B"}));
}

TEST_F(FilamentSlicerPrinterTest, WithoutPreferencesTheDefaultPrinterIsSelected)
{
  std::string err;
  auto service = make("", &err);
  EXPECT_TRUE(service->recentPrinters().empty());
  // Not installed here: the first printer stands in for it.
  EXPECT_NE(err.find("Cannot find printer Ultimaker2"), std::string::npos) << err;
  EXPECT_EQ(service->currentPrinterName(), "A");
  EXPECT_EQ(service->m_SelectedProfile, 0);
  EXPECT_EQ(teardown(std::move(service)), "");

  // Once the default printer is installed it is chosen by name, although A was selected while it
  // was missing.
  m_Scratch.addPrinter("Ultimaker2");
  service = make("selected_profile 1\n");
  EXPECT_EQ(service->currentPrinterName(), "Ultimaker2");
  EXPECT_EQ(service->m_SelectedProfile, 0); // not read without recent printers
}

TEST_F(FilamentSlicerPrinterTest, RemembersTheProfileAndMaterialIndices)
{
  auto service = make("last_used_printers A\nselected_profile 1\nselected_material 1\n");
  EXPECT_EQ(service->m_SelectedProfile, 1);
  EXPECT_EQ(service->m_SelectedMaterial, 1);
  // The custom profile follows the profiles.
  service = make("last_used_printers A\nselected_profile 2\nselected_material 0\n");
  EXPECT_EQ(service->m_SelectedProfile, 2);
  EXPECT_EQ(service->m_SelectedMaterial, 0);
}

TEST_F(FilamentSlicerPrinterTest, DamagedIndicesAreIgnoredWithAWarning)
{
  struct Case
  {
    const char *profile;
    const char *material;
  };
  // Each pair holds at least one bad value: text, trailing letters, a leading blank, a number too
  // large or too small for 32 bits, or an index just past the end. For A that is profile 3 and
  // material 2. 2147483647 fits an int but names no profile.
  const Case cases[] = {{"abc", "1"},         {"1x", "1"},  {"99999999999999", "1"}, {"3", "1"},
                        {"-1", "1"},          {"1", "2"},   {"1", " 1"},             {"1", "-2147483649"},
                        {"2147483647", "1e3"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " / " + c.material);
    std::string err;
    auto service = make(std::string("last_used_printers A\nselected_profile ") + c.profile + "\nselected_material " +
                            c.material + "\n",
                        &err);
    EXPECT_NE(err.find("[preferences] "), std::string::npos) << err;
    EXPECT_EQ(service->currentPrinterName(), "A");
    // Ranges are checked instead of exact values because in some pairs the other index is valid
    // and is kept.
    EXPECT_GE(service->m_SelectedProfile, 0);
    EXPECT_LE(service->m_SelectedProfile, 2);
    EXPECT_GE(service->m_SelectedMaterial, 0);
    EXPECT_LE(service->m_SelectedMaterial, 1);
  }
  // A valid index beside a damaged one is kept.
  auto service = make("last_used_printers A\nselected_profile 1\nselected_material x\n");
  EXPECT_EQ(service->m_SelectedProfile, 1);
  EXPECT_EQ(service->m_SelectedMaterial, 0);
}

TEST_F(FilamentSlicerPrinterTest, StartsFromADamagedPreferencesFile)
{
  // Mixes bytes that are not text, a key without a value, an empty line, a key after a blank and a
  // value that is no number. The service has to start all the same, with no recent printers.
  const std::string damaged =
      std::string("\x01\xff garbage\n") + "last_used_printers\n\n selected_profile\nselected_material \x80\n";
  auto service = make(damaged);
  EXPECT_TRUE(service->recentPrinters().empty());
  EXPECT_EQ(service->currentPrinterName(), "A");
}

TEST_F(FilamentSlicerPrinterTest, DestroyedThroughItsRegistryWritesTheRecentPrinters)
{
  m_Scratch.writePreferences("last_used_printers B,A\n");
  EnumerableSettings *registry = nullptr;
  {
    CapturedStreams quiet(true);
    // Held through the base class, so the delete below reaches the service's teardown only through
    // a virtual destructor.
    registry = new FilamentSlicer(&m_Scratch.application());
  }
  // Emptying the file after construction leaves the teardown as the only possible source of the
  // "B,A" read back below.
  m_Scratch.writePreferences("");
  {
    CapturedStreams quiet(true);
    delete registry;
  }
  EXPECT_EQ(m_Scratch.application().getEnvironment()->readPreference("last_used_printers"), "B,A");
}

TEST(FilamentSlicerConstruction, WithoutPreferencesTheShippedDefaultPrinterIsSelected)
{
  service_test::ServiceScratch scratch("service_shipped");
  // An application over the shipped assets, where the default printer is installed, so the search
  // that fails in the fixture's scratch folder succeeds here without a message.
  service_test::TestApplication shipped(printer_test::shippedAssets().string());
  CapturedStreams streams(true);
  FilamentSlicer service(&shipped);
  EXPECT_EQ(service.currentPrinterName(), "Ultimaker2");
  EXPECT_EQ(streams.err().find("Cannot find printer"), std::string::npos) << streams.err();
  EXPECT_TRUE(service.recentPrinters().empty());
}

TEST(FilamentSlicerConstruction, NeedsItsApplication)
{
  fdm_test::ScratchHome home("service_no_application"); // the settings' per-user folder
  // A null application is refused with a Fatal during construction, so no half-made service is
  // left behind.
  EXPECT_THROW(FilamentSlicer(nullptr), Cadmo::Errors::Fatal);
}

} // namespace
