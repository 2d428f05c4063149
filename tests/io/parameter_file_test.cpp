#include "io/parameter_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "io/run_report.h"
#include "tests/support/test_support.h"

namespace tort {
namespace {

class ParameterFileTest : public testing::TempDirTest {
protected:
    pugi::xml_document Load(const std::string& text) {
        testing::WriteBytes(Path("par.xml"), text);
        pugi::xml_document doc;
        loaded_ = LoadParameterDocument(Path("par.xml"), doc);
        return doc;
    }
    bool loaded_ = false;
};

TEST_F(ParameterFileTest, FirstElementInDocumentOrderAtAnyDepth) {
    const pugi::xml_document doc = Load(
        "<root><a><b><IN Value='deep first'/></b></a><IN Value='second'/>"
        "<FileName Value='x' Other='y'>text</FileName></root>");
    EXPECT_EQ(GetTag(doc, "IN").size(), 2u);
    EXPECT_EQ(GetStrFromTagAttribute(doc, "IN", "Value"), "deep first");
    EXPECT_EQ(GetStrFromTagAttribute(doc, "FileName", "Value"), "x");
    EXPECT_EQ(GetStrFromTagAttribute(doc, "in", "Value"), "");
    EXPECT_EQ(GetStrFromTagAttribute(doc, "FileName", "value"), "");
    EXPECT_EQ(GetStrFromTagAttribute(doc, "Missing", "Value"), "");
    EXPECT_TRUE(GetTag(doc, "Missing").empty());
    EXPECT_EQ(GetAttribute(pugi::xml_node(), "Value"), "");
}

TEST_F(ParameterFileTest, IntegerAndBooleanConversions) {
    const pugi::xml_document doc = Load(
        "<p><Plan3D Value=' 12 '/><Axe3D Value='-3'/><a Value='1.5'/><b Value='0x10'/>"
        "<c Value='12abc'/><d Value='3000000000'/><t Value='true'/><T Value='True'/>"
        "<one Value='1'/><text>true</text></p>");
    EXPECT_EQ(GetIntFromTagAttribute(doc, "Plan3D", "Value"), 12);
    EXPECT_EQ(GetIntFromTagAttribute(doc, "Axe3D", "Value"), -3);
    for (const char* tag : {"a", "b", "c", "d", "missing"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(GetIntFromTagAttribute(doc, tag, "Value"), 0);
    }
    EXPECT_TRUE(GetBoolFromTagAttribute(doc, "t", "Value"));
    for (const char* tag : {"T", "one", "text", "missing"}) {
        SCOPED_TRACE(tag);
        EXPECT_FALSE(GetBoolFromTagAttribute(doc, tag, "Value"));
    }
}

TEST_F(ParameterFileTest, MalformedFileReadsAsEmpty) {
    for (const char* text : {"", "<root><IN Value='a'/>", "not xml at all"}) {
        SCOPED_TRACE(text);
        const pugi::xml_document doc = Load(text);
        EXPECT_FALSE(loaded_);
        const RunSettings s = ReadRunSettings(doc);
        EXPECT_EQ(s.IN, "");
        EXPECT_EQ(s.Export, "");
        EXPECT_FALSE(s.img);
    }
}

TEST_F(ParameterFileTest, ReadsEveryRunSetting) {
    const pugi::xml_document doc = Load(R"(<Parameters>
  <IN Value="in.fda"/><FileName Value="sample"/><IN2 Value="pts.txt"/>
  <Plan3D Value="4"/><Axe3D Value="2"/><img Value="true"/><center Value="true"/>
  <proj Value="true"/><distTorPair Value="true"/><savePerPts Value="true"/>
  <Tor3DMapS Value="true"/><FileDirSave Value="maps/"/><path Value="true"/>
  <OUTPREV Value="prev.fda"/><Export Value="report.txt"/><OUT Value="out.fda"/>
</Parameters>)");
    const RunSettings s = ReadRunSettings(doc);
    EXPECT_EQ(s.IN, "in.fda");
    EXPECT_EQ(s.FileName, "sample");
    EXPECT_EQ(s.IN2, "pts.txt");
    EXPECT_EQ(s.Plan3D, 4);
    EXPECT_EQ(s.Axe3D, 2);
    EXPECT_TRUE(s.img && s.center && s.proj && s.distTorPair && s.savePerPts && s.Tor3DMapS &&
                s.path);
    EXPECT_EQ(s.FileDirSave, "maps/");
    EXPECT_EQ(s.OUTPREV, "prev.fda");
    EXPECT_EQ(s.Export, "report.txt");
    EXPECT_EQ(s.OUT, "out.fda");
}

TEST_F(ParameterFileTest, ReportLinesEndWithCrLfWithoutByteOrderMark) {
    testing::WriteBytes(Path("report.txt"), "an earlier run's report\r\n");
    RunReport report;
    ASSERT_TRUE(report.Create(Path("report.txt")));
    // The earlier report is gone at once; the new one appears only when complete.
    EXPECT_FALSE(std::filesystem::exists(Path("report.txt")));
    report.WriteLine("File name: été");
    report.WriteLine("second");
    EXPECT_FALSE(std::filesystem::exists(Path("report.txt")));
    EXPECT_EQ(report.Close().status, OutputStatus::Written);
    report.WriteLine("dropped");
    EXPECT_EQ(testing::ReadBytes(Path("report.txt")), "File name: \xC3\xA9t\xC3\xA9\r\nsecond\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir()),
                            std::filesystem::directory_iterator()),
              1);  // no temporary file left beside it
    EXPECT_FALSE(report.Create(""));
    EXPECT_FALSE(report.Create(Path("no/dir/report.txt")));
    EXPECT_EQ(report.Result().status, OutputStatus::Failed);
    EXPECT_FALSE(report.Create(Dir().string()));
    EXPECT_EQ(report.Result().status, OutputStatus::Refused);
}

}  // namespace
}  // namespace tort
