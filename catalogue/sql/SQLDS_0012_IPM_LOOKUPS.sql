select
  grouptype,
  lookup,
  sortorder,
  response
from
(
select
  GROUPTYPE,
  LOOKUP,
  SORTORDER,
  RESPONSE
from
  SITEBASE.LUTS
where
  GROUPTYPE IN (182,183,192,193,194,195,196,197,198,199,200,201,202,203,204,207)
order by
  GROUPTYPE desc,
  LOOKUP,
  SORTORDER,
  RESPONSE
)
union
(
select
  1001 GROUPTYPE,
  greenhouse LOOKUP,
 0 SORTORDER,
  longname response
from
  lbr2.greenhouse
where
  fiscalyear=year(current timestamp)
)
union
(
select
  1002 GROUPTYPE,
  phase LOOKUP,
  0 SORTORDER,
  shortname response
from
  lbr2.phase
)
union
(
select
  1003 GROUPTYPE,
  variety LOOKUP,
  0 SORTORDER,
  longname response
from
  lbr2.variety
)
union
(
select
  1004 GROUPTYPE,
  bay LOOKUP,
  0 SORTORDER,
  longname response
from
  lbr2.bay
)
union
(
select
  1005 GROUPTYPE,
  supervisor LOOKUP,
  0 SORTORDER,
  longname response
from
  lbr2.supervisor
)
union
(
select
  1006 GROUPTYPE,
  section LOOKUP,
  0 SORTORDER,
  longname response
from
  lbr2.section
)
union
(
select
  1007 GROUPTYPE,
  path LOOKUP,
  path SORTORDER,
  name response
from
  lbr2.paths
where fiscalyear=(select fiscalyear from sitebase.period where (startdate <= current date) and (enddate >= current date) and (category='WKS'))
and weekno=(select weekno from sitebase.period where (startdate <= current date) and (enddate >= current date) and (category='WKS'))
)
order by
  GROUPTYPE desc,
sortorder,
  RESPONSE,
lookup