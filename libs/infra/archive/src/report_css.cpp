// The style sheets of both report pages: REPORT_CSS styles the page, its sections and the
// tone system; REPORT_DETAIL_CSS the case blocks, step logs, device blocks and session tables.

#include "vessamond/archive/report_page.hpp"

namespace vessamond::archive {

// Tones travel through two custom properties: a tone class sets --tone and --soft, and badges,
// symbols and borders read them. The tone classes have the same specificity as the defaults on
// .overview, .case and .step, so they win only by standing after them. .trace-step sets its own
// default further down, which is why it needs the two-class selectors .trace-step.tone-pass and
// .trace-step.tone-fail; render_trace emits just those two. The six .metrics columns match the six
// tiles of the result section. The media blocks stand last because a media query adds no
// specificity.
const std::string_view REPORT_CSS = R"css(
:root{font-family:Inter,"SF Pro Display","PingFang SC","Microsoft YaHei",system-ui,sans-serif;color:#172033;background:#eef1f5}
*{box-sizing:border-box}
body{margin:0;font-size:14px;line-height:1.6;background:#eef1f5;color:#172033}
h1,h2,h3,p{margin:0}
.report-page{width:min(1120px,100% - 40px);margin:28px auto 56px;padding:36px 42px 28px;background:#fff;border:1px solid #dfe3ea;border-radius:18px;box-shadow:0 18px 48px rgba(23,32,51,.08);overflow-wrap:anywhere}
.report-header{display:flex;justify-content:space-between;align-items:center;gap:24px;padding-bottom:20px;border-bottom:1px solid #e6e9ef}
.brand{display:flex;align-items:center;gap:12px}
.brand>span{display:grid;place-items:center;width:42px;height:42px;border-radius:12px;background:#5164f6;color:#fff;font-weight:700;letter-spacing:.04em}
.brand strong{display:block;font-size:16px}
.brand small,.document small{display:block;color:#667085;font-size:12px}
.document{text-align:right}
.document strong{display:block;font-size:15px}
.report-toolbar{display:flex;justify-content:flex-end;gap:10px;margin:18px 0}
.report-toolbar button{border:1px solid #d0d5dd;background:#fff;color:#172033;border-radius:9px;padding:7px 14px;font:inherit;cursor:pointer}
.report-toolbar button:hover{border-color:#5164f6;color:#5164f6}
.overview,.case,.step{--tone:#5164f6;--soft:#eef0ff}
.tone-pass{--tone:#21875d;--soft:#eaf7f1}
.tone-fail{--tone:#c84b52;--soft:#fff0f1}
.tone-warning{--tone:#a96c17;--soft:#fff6e5}
.tone-blocked{--tone:#64748b;--soft:#f1f5f9}
.tone-neutral{--tone:#5164f6;--soft:#eef0ff}
.overview{display:flex;align-items:center;gap:20px;padding:26px 28px;border-radius:16px;border:1px solid #e4e7ec;background:linear-gradient(135deg,var(--soft),#fff)}
.overview>div:not(.status-symbol){flex:1;min-width:0}
.overview small{color:#667085}
.overview h1{font-size:24px;line-height:1.35;margin:2px 0 4px;overflow-wrap:anywhere}
.overview .scenario{color:#475467}
.overview-details{margin-top:8px;color:#344054;white-space:pre-wrap;overflow-wrap:anywhere}
.status-symbol{display:grid;place-items:center;flex:none;width:52px;height:52px;border-radius:50%;background:var(--tone);color:#fff;font-size:24px;font-weight:700}
.status-badge,.case-badge{flex:none;padding:4px 14px;border-radius:999px;background:#fff;color:var(--tone);border:1px solid currentColor;font-size:13px;font-weight:600;white-space:nowrap}
.report-section{margin-top:30px}
.section-title{display:flex;justify-content:space-between;align-items:flex-end;gap:16px;margin-bottom:14px;padding-bottom:8px;border-bottom:1px solid #eef0f3}
.section-title>div{display:flex;align-items:baseline;gap:10px}
.section-title span{color:#5164f6;font-weight:700;font-size:13px}
.section-title h2{font-size:18px}
.section-title p{color:#667085;font-size:12px;text-align:right}
.context-grid{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:12px;margin:0}
.context-grid>div{padding:14px 16px;border:1px solid #e6e9ef;border-radius:12px;background:#fafbfc}
.context-grid dt{color:#667085;font-size:12px}
.context-grid dd{margin:2px 0;font-weight:600;overflow-wrap:anywhere}
.context-grid small{color:#98a2b3;font-size:12px}
.metrics{display:grid;grid-template-columns:repeat(6,minmax(0,1fr));gap:10px}
.metrics>div{padding:14px;border:1px solid #e6e9ef;border-radius:12px;text-align:center;background:#fff}
.metrics strong{display:block;font-size:24px;line-height:1.2}
.metrics span{color:#667085;font-size:12px}
.metrics .pass strong{color:#21875d}
.metrics .attention strong{color:#a96c17}
.metrics .fail strong{color:#c84b52}
.compatibility-summary{display:grid;grid-template-columns:repeat(4,minmax(0,1fr));gap:10px;margin-bottom:12px}
.compatibility-summary>div{padding:12px 14px;border:1px solid #e6e9ef;border-radius:12px}
.compatibility-summary span{display:block;color:#667085;font-size:12px}
.compatibility-partial,.device-capture-error{margin:10px 0;padding:10px 14px;border:1px solid #efd7ae;border-radius:10px;background:#fffaf0;color:#8a5a12}
.compatibility-finding{margin-top:10px;padding:12px 16px;border-left:4px solid #d77b2d;border-radius:8px;background:#fff7ef}
.compatibility-finding strong{display:block}
.compatibility-finding span{color:#8a5a12;font-size:12px}
.evidence-boundary{display:grid;grid-template-columns:repeat(3,minmax(0,1fr));gap:12px}
.evidence-boundary article{padding:14px 16px;border:1px solid #e6e9ef;border-radius:12px;background:#fafbfc}
.evidence-boundary span{display:block;color:#667085;font-size:12px}
.evidence-boundary strong{display:block;margin:4px 0;overflow-wrap:anywhere}
.evidence-boundary p{color:#667085;font-size:12px}
.evidence-boundary .boundary-gap{background:#fffaf0;border-color:#efd7ae}
.empty{padding:22px;text-align:center;color:#667085;border:1px dashed #d7dce4;border-radius:12px;background:#fafbfc}
.empty.compact{padding:12px;font-size:13px}
.issue-empty{color:#21875d;background:#f3fbf7;border-color:#bfe3d1}
.issue-section{padding:18px 20px;border:1px solid #efc9cc;border-radius:16px;background:#fffafa}
.case-list{display:flex;flex-direction:column;gap:11px}
.execution-trace,.trace-steps{list-style:none;margin:0;padding:0}
.trace-case{margin-bottom:10px;padding:14px 16px;border:1px solid #e6e9ef;border-radius:12px;background:#fff}
.trace-case-head{display:flex;justify-content:space-between;gap:12px;margin-bottom:8px}
.trace-case-head span{color:#667085;font-size:12px}
.trace-step{display:flex;align-items:flex-start;gap:10px;padding:8px 0;border-top:1px solid #f2f4f7;--tone:#5164f6}
.trace-step.tone-pass{--tone:#21875d}
.trace-step.tone-fail{--tone:#c84b52}
.trace-step>div{flex:1;min-width:0}
.trace-step p{color:#475467;overflow-wrap:anywhere}
.trace-step small{color:#98a2b3;font-size:12px}
.trace-step em{font-style:normal;color:var(--tone);font-size:12px;white-space:nowrap}
.trace-marker{display:grid;place-items:center;flex:none;width:20px;height:20px;border-radius:50%;background:var(--tone);color:#fff;font-size:12px}
.trace-error{display:block;color:#b44249}
.trace-empty{color:#98a2b3;font-size:13px}
.report-footer{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:16px;margin-top:34px;padding-top:18px;border-top:1px solid #e6e9ef;color:#667085;font-size:12px}
.report-footer strong{display:block;color:#172033}
.report-footer span{display:block;overflow-wrap:anywhere}
@media (max-width:760px){
.report-page{width:100%;margin:0;padding:22px 16px;border:0;border-radius:0}
.document{display:none}
.context-grid,.report-footer{grid-template-columns:1fr}
.metrics{grid-template-columns:repeat(3,minmax(0,1fr))}
.evidence-boundary{grid-template-columns:repeat(2,minmax(0,1fr))}
.report-toolbar button{flex:1}
}
@media print{
body,:root{background:#fff}
.report-page{width:auto;margin:0;border:0;box-shadow:none}
.report-toolbar{display:none}
.case,.device-environment,.evidence-boundary article,.trace-case{break-inside:avoid}
}
)css";

// This sheet follows REPORT_CSS in the same style element, so it wins ties of equal specificity.
// .case-toggle expects two spans: a closed case shows the first, an open one the second. Under
// 760px .session-table hides its head, and each cell prints its column name from data-label, so a
// cell without that attribute has no name there. Printing shows the bodies of cases but hides the
// details inside steps. The ::details-content rule stands alone because a browser that doesn't
// know the pseudo-element drops the whole rule it occurs in.
const std::string_view REPORT_DETAIL_CSS = R"css(
.case{border:1px solid #e4e7ec;border-left:4px solid var(--tone);border-radius:12px;background:#fff;overflow:hidden}
.case>summary{list-style:none;cursor:pointer}
.case>summary::-webkit-details-marker{display:none}
.case-header{display:flex;align-items:center;gap:12px;padding:14px 16px}
.case-header>div{flex:1;min-width:0}
.case-header h3{font-size:15px;overflow-wrap:anywhere}
.case-index{color:#98a2b3;font-variant-numeric:tabular-nums;font-weight:600}
.case-symbol,.step-symbol{display:grid;place-items:center;flex:none;width:26px;height:26px;border-radius:50%;background:var(--tone);color:#fff;font-weight:700}
.case-reason{color:#475467;font-size:13px;overflow-wrap:anywhere}
.case-reason strong{margin-right:6px;color:var(--tone)}
.case-toggle{color:#5164f6;font-size:12px;white-space:nowrap}
.case-toggle span+span{display:none}
.case[open] .case-toggle span:first-child{display:none}
.case[open] .case-toggle span+span{display:inline}
.case-body{padding:0 16px 16px;border-top:1px solid #f2f4f7}
.business-result{margin-top:14px;padding:12px 14px;border-radius:10px;background:var(--soft)}
.business-result span{display:block;color:#667085;font-size:12px}
.business-result p{margin-top:4px;white-space:pre-wrap;overflow-wrap:anywhere}
.value-comparison{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:10px;margin-top:10px}
.value-comparison>div{padding:10px 12px;border:1px solid #e6e9ef;border-radius:10px}
.value-comparison span{display:block;color:#667085;font-size:12px}
.structured{margin:4px 0;padding-left:18px}
dl.structured{padding-left:0}
dl.structured>div{display:flex;gap:8px}
dl.structured dt{color:#667085;flex:none;max-width:40%}
dl.structured dd{margin:0}
.case-section{margin-top:14px}
.case-section>header{display:flex;justify-content:space-between;margin-bottom:8px}
.case-section>header span{color:#667085;font-size:12px}
.step-list{display:flex;flex-direction:column;gap:8px}
.step{display:flex;align-items:flex-start;gap:10px;padding:10px 12px;border:1px solid #eef0f3;border-radius:10px}
.step>div{flex:1;min-width:0}
.step small{display:block;color:#98a2b3;font-size:12px}
.step em{font-style:normal;color:var(--tone);font-size:12px;white-space:nowrap}
.step details summary{color:#5164f6;font-size:12px;cursor:pointer}
.step dl{margin:6px 0 0}
.step dl div{display:flex;gap:8px;font-size:12px}
.step dt{color:#667085;flex:none;max-width:40%}
.step dd{margin:0}
.step-summary{margin:4px 0;color:#344054;overflow-wrap:anywhere}
.cleanup-warning{margin-top:14px;padding:10px 14px;border:1px solid #efd7ae;border-radius:10px;background:#fffaf0;color:#8a5a12}
.cleanup-warning ul{margin:4px 0 0;padding-left:18px}
.evidence-list{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:8px}
.evidence{display:flex;gap:10px;padding:10px 12px;border:1px solid #e6e9ef;border-radius:10px;color:#172033;text-decoration:none}
.evidence:hover{border-color:#5164f6}
.evidence>span:first-child{color:#5164f6}
.evidence strong,.evidence small{display:block;overflow-wrap:anywhere}
.evidence small{color:#667085;font-size:12px}
.record-info{margin-top:14px;color:#667085;font-size:12px}
.record-info summary{cursor:pointer}
.record-info span{margin-right:12px}
.step-log-section{margin-top:16px;padding-top:12px;border-top:1px dashed #e4e7ec}
.step-log-section>header{display:flex;justify-content:space-between;margin-bottom:8px}
.step-log-section>header span{color:#667085;font-size:12px}
.step-log-group{margin-top:10px;padding:12px 14px;border:1px solid #eef0f3;border-radius:10px;background:#fcfcfd}
.step-log-group>header{display:flex;justify-content:space-between;gap:12px}
.step-log-group>header small{display:block;color:#98a2b3;font-size:12px;overflow-wrap:anywhere}
.step-log-group em{font-style:normal;font-size:12px}
.step-log-group em.success{color:#21875d}
.step-log-group em.failed{color:#c84b52}
.step-log-summary{margin:6px 0;white-space:pre-wrap;overflow-wrap:anywhere}
.step-log-meta{display:grid;grid-template-columns:repeat(5,minmax(0,1fr));gap:6px;margin:6px 0;font-size:12px}
.step-log-meta dt{color:#667085}
.step-log-meta dd{margin:0}
.step-log-error{color:#b44249;overflow-wrap:anywhere}
.step-log-empty{color:#98a2b3;font-size:12px}
.step-log-artifact{margin-top:8px;border:1px solid #e6e9ef;border-radius:8px;padding:8px 10px}
.step-log-artifact summary{cursor:pointer}
.step-log-artifact small{margin-left:8px;color:#667085;font-size:12px;overflow-wrap:anywhere}
.step-log-preview{max-height:260px;overflow:auto;margin:8px 0;padding:10px 12px;border-radius:8px;background:#172033;color:#e6e9ef;font:12px/1.5 ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;white-space:pre-wrap;overflow-wrap:anywhere}
.step-inputs{margin:6px 0;font-size:12px}
.step-inputs dl{margin:4px 0 0}
.step-inputs dl>div{display:flex;gap:8px}
.step-inputs dt{color:#667085;flex:none;max-width:40%}
.step-inputs dd{margin:0}
.step-inputs-empty{color:#98a2b3;font-size:12px}
.device-environment{--tone:#5164f6;--soft:#eef0ff;padding:16px 18px;border:1px solid #e4e7ec;border-radius:14px;background:#fff}
.device-environment>header{display:flex;justify-content:space-between;gap:12px}
.device-environment>header p{color:#667085;font-size:12px}
.device-status{padding:3px 12px;border-radius:999px;background:var(--soft);color:var(--tone);font-size:12px;font-weight:600;white-space:nowrap}
.device-meta{display:flex;flex-wrap:wrap;gap:16px;margin:8px 0 12px;color:#667085;font-size:12px}
.device-basic-fields{display:grid;grid-template-columns:repeat(3,minmax(0,1fr));gap:8px;margin:0}
.device-field{padding:8px 10px;border:1px solid #eef0f3;border-radius:8px}
.device-field dt{color:#667085;font-size:12px}
.device-field dd{margin:0;overflow-wrap:anywhere}
.device-basic-fields .device-field-wide{grid-column:1 / -1}
.device-details{margin-top:12px}
.device-details summary{color:#5164f6;cursor:pointer}
.device-group{margin-top:10px}
.device-group h3{font-size:13px;margin-bottom:6px}
.device-group dl{display:grid;grid-template-columns:repeat(4,minmax(0,1fr));gap:8px;margin:0}
.device-group .device-field-wide{grid-column:span 2}
.round-report-missing{color:#a0a7b2;font-size:10px}
.session-events{width:100%;border-collapse:collapse;font-size:12px}
.session-events th,.session-events td{padding:6px 8px;border-bottom:1px solid #eef0f3;text-align:left;vertical-align:top}
.round-device{display:grid;gap:2px;min-width:130px}
.round-device small{font-size:8.5px;color:#7b8494}
.session-device-cards{display:grid;grid-template-columns:repeat(3,minmax(0,1fr));gap:9px}
.session-device-cards article{padding:12px;border:1px solid #e2e6ec;border-radius:10px;background:#fafbfc}
.session-device-cards strong{font-size:10px}
.session-device-cards div{font-weight:700;font-size:11px}
.session-device-cards small{font-size:8.5px;color:#8992a0}
@media(max-width:760px){.session-device-cards{grid-template-columns:repeat(2,minmax(0,1fr))}}
.device-diff-section table{font-size:10px}
.device-diff-section th{white-space:nowrap}
.device-diff-section td{overflow-wrap:anywhere}
.round-report-link{color:#5164f6;font-size:10px;font-weight:700;white-space:nowrap}
@media (max-width:760px){
.session-table thead{display:none}
.session-table,.session-table tbody,.session-table tr{display:block;width:100%}
.session-table tr{margin-bottom:10px;padding:6px 14px;border:1px solid #e6e9ef;border-radius:12px;background:#fafbfc}
.session-table td,.session-table tbody th{display:block;padding:7px 0;border-bottom:1px solid #eef0f3;overflow-wrap:anywhere}
.session-table tr>:last-child{border-bottom:0}
.session-table td[data-label]{display:grid;grid-template-columns:76px minmax(0,1fr);gap:12px;align-items:baseline}
.session-table td[data-label]::before{content:attr(data-label);color:#667085;font-size:12px;font-weight:400}
.session-table .round-device{min-width:0}
.device-diff-section th{white-space:normal}
}
@media (max-width:760px){
.value-comparison,.evidence-list{grid-template-columns:1fr}
.device-basic-fields,.device-group dl,.step-log-meta{grid-template-columns:repeat(2,minmax(0,1fr))}
}
@media print{
.case>.case-body{display:block}
.case-toggle,.step details,.record-info{display:none}
}
@media print{details.case::details-content{content-visibility:visible}}
)css";

}  // namespace vessamond::archive
